#include "device/link_state.h"

namespace zol {

const char* linkStateName(LinkState state) {
  switch (state) {
    case LinkState::kNoDevice:
      return "no device";
    case LinkState::kLive:
      return "live";
    case LinkState::kNotAnswering:
      return "not answering";
    case LinkState::kPortLost:
      return "port lost";
  }
  return "no device";
}

}  // namespace zol
