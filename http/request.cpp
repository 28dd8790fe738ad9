/*
 * Builds a plain reply with its body held whole and no extra headers.
 */
#include "http/request.h"

namespace zol {

Reply textReply(unsigned status, std::string_view contentType, std::string body) {
  Reply reply;
  reply.status = status;
  reply.contentType = contentType;
  reply.body = std::move(body);
  return reply;
}

}  // namespace zol
