#include "http/http_session.h"

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "base/ascii_case.h"
#include "http/beast_request.h"
#include "http/deadline_watch.h"
#include "http/peer_address.h"
#include "http/reply_message.h"

#ifdef ZOL_HTTPS
#include <boost/beast/ssl/ssl_stream.hpp>
#endif

namespace zol {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// After an error reply, what the client still sends is read and dropped for
// this long, so that closing does not reset the connection before the client
// has read the reply.
constexpr std::chrono::milliseconds kDrainTime{500};
constexpr int kDrainReads = 64;
// A TLS client is given this long to answer our close_notify.
constexpr std::chrono::milliseconds kTlsCloseTime{1000};
#ifdef MSG_MORE
constexpr asio::socket_base::message_flags kMoreToCome = MSG_MORE;
#else
constexpr asio::socket_base::message_flags kMoreToCome = 0;
#endif

ConnectionRoster::Peer rosterPeer(const asio::ip::address& address) {
  if (address.is_v4())
    return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
  return address.to_v6().to_bytes();
}

template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>>, DeadlineWatch::Entry {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, tcp::socket>;
  using Self = std::shared_ptr<Session>;

  template <class... Tls>
  Session(tcp::socket&& socket, const tcp::endpoint& peer, SessionShared& shared,
          DeadlineWatch& watch, Tls&... tls)
      : Entry(watch),
        stream_(std::move(socket), tls...),
        shared_(shared),
        peer_(peerAddress(peer.address())),
        accepted_(Clock::now()),
        buffer_(shared.limits.maxHeaderBytes + shared.limits.maxBodyBytes) {
    parser_.header_limit(static_cast<std::uint32_t>(shared.limits.maxHeaderBytes));
    parser_.body_limit(shared.limits.maxBodyBytes);
  }

  ~Session() override {
    if (id_ != 0) shared_.roster.left(id_, arrived_);
  }

  void start(const tcp::endpoint& peer) {
    std::weak_ptr<Session> weak = this->shared_from_this();
    // Pushed out by a connection that may run on another io thread: the
    // close is done on this connection's own.
    id_ = shared_.roster.admit(rosterPeer(peer.address()), [weak, io = lowest().get_executor()] {
      asio::post(io, [weak] {
        if (const Self self = weak.lock()) self->close();
      });
    });
    if (id_ == 0) return;  // every held request has arrived: this one is refused
    if constexpr (kTls) {
      // A reply and the close_notify after it go as separate records: do not
      // let Nagle hold the second back for the client's delayed ACK.
      beast::error_code ignored;
      lowest().set_option(tcp::no_delay(true), ignored);
    }
    expiresAt(accepted_ + shared_.limits.headDeadline);
#ifdef ZOL_HTTPS
    if constexpr (kTls) {
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](const beast::error_code& ec) {
                                // Not TLS, or not in time: close without a word.
                                if (!ec) self->readHeader();
                              });
      return;
    }
#endif
    readHeader();
  }

 private:
  tcp::socket& lowest() {
    return beast::get_lowest_layer(stream_);
  }

  void expire() override {
    close();
  }

  // Pending reads and writes end with operation_aborted.
  void close() {
    beast::error_code ignored;
    lowest().close(ignored);
  }

  void readHeader() {
    http::async_read_header(stream_, buffer_, parser_,
                            [self = this->shared_from_this()](const beast::error_code& ec, size_t) {
                              self->onHeader(ec);
                            });
  }

  void onHeader(const beast::error_code& ec) {
    if (ec) return readFailed(ec);
    const auto length = parser_.content_length();
    if (length && *length > shared_.limits.maxBodyBytes) return readFailed(http::error::body_limit);
    // The body has the rest of the whole request's time.
    expiresAt(accepted_ + shared_.limits.readDeadline);
    if (!parser_.is_done() &&
        asciiEqualsIgnoreCase(parser_.get()[http::field::expect], "100-continue")) {
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = this->shared_from_this()](const beast::error_code& wrote, size_t) {
                          if (!wrote) self->readBody();
                        });
      return;
    }
    readBody();
  }

  void readBody() {
    if (parser_.is_done()) return onArrived();
    http::async_read(stream_, buffer_, parser_,
                     [self = this->shared_from_this()](const beast::error_code& ec, size_t) {
                       if (ec) return self->readFailed(ec);
                       self->onArrived();
                     });
  }

  // Too large or malformed deserves an error reply; a client gone, too slow
  // or a server stopping does not.
  void readFailed(const beast::error_code& ec) {
    if (quietEnd(ec) || !(arrived_ = shared_.roster.arrived(id_))) return;
    readWhole_ = false;
    Reply reply = readFailureReply(ec, shared_.limits);
    shared_.figures.count(reply.status);
    prepare(reply);
    writeReply();
  }

  void onArrived() {
    if (!(arrived_ = shared_.roster.arrived(id_))) return;  // pushed out meanwhile
    // The handler takes the time it takes; the reply's deadline starts after.
    expiresNever();
    if (shared_.atOnce && shared_.atOnce(parser_.get().target())) {
      if (!answered()) return;
      if (!source_) return writeReply();
      // The pieces of a streamed body are made on the workers.
      return asio::post(shared_.workers, [self = this->shared_from_this()]() mutable {
        Session& session = *self;
        session.pull(std::move(self));
      });
    }
    asio::post(shared_.workers, [self = this->shared_from_this()]() mutable {
      Session& session = *self;
      session.answer(std::move(self));
    });
  }

  // On a worker. Every path ends by handing `self` back to the io_context, so
  // that the connection is closed there.
  void answer(Self self) {
    const bool failed = !answered();
    if (!failed && source_) return pull(std::move(self));
    asio::post(stream_.get_executor(), [self = std::move(self), failed] {
      if (!failed) self->writeReply();
    });
  }

  // The handler's reply made ready to send; false when making it threw (out
  // of memory, a failing system call): this connection is dropped and the
  // others are served on.
  bool answered() {
    try {
      Reply reply = answerRequest(parser_.get(), shared_.handler, peer_, kTls);
      shared_.figures.count(reply.status);
      prepare(reply);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  // Builds the message for `reply`; the body is moved out of it.
  void prepare(Reply& reply) {
    // A reply to HEAD announces its length (none when chunked) but carries no body.
    if (reply.omitBody) {
      head_ = replyHead(reply);
      whole_ = true;
    } else if (reply.hasChunks()) {
      setCommonHeaders(chunked_.emplace().base(), reply);
      chunked_->chunked(true);
      chunked_->body().data = nullptr;
      chunked_->body().more = true;
      source_ = std::move(reply.chunks);
      chunkWriter_.emplace(*chunked_);
    } else if (reply.hasFile()) {
      // Only files too big to be read whole where the reply was made.
      setCommonHeaders(file_.emplace().base(), reply);
      file_->body() = std::move(reply.file);
    } else {
      head_ = replyHead(reply);
      body_ = std::move(reply.body);
      whole_ = true;
    }
  }

  void writeReply() {
    expiresAt(Clock::now() + shared_.limits.writeDeadline);
    if (whole_) return writeWhole();
    if (file_) {
      // A file goes out in several sends; do not let Nagle hold the last one back.
      beast::error_code ignored;
      lowest().set_option(tcp::no_delay(true), ignored);
      return write(*file_);
    }
    writeChunks();
  }

  // The head and the body in one gathered write.
  void writeWhole() {
    const std::array<asio::const_buffer, 2> parts{asio::buffer(head_), asio::buffer(body_)};
    if constexpr (!kTls) {
      unsent_.emplace(parts);
      return sendRest();
    }
    asio::async_write(stream_, parts,
                      [self = this->shared_from_this()](const beast::error_code& ec, size_t) {
                        if (!ec) self->readWhole_ ? self->finish() : self->drain();
                      });
  }

  // Plain TCP: sent with "more to come", so that the kernel holds a part
  // smaller than a segment until the close (or the drain's shutdown) right
  // after, whose FIN then rides in the same segment: one packet less each way.
  void sendRest() {
    lowest().async_send(*unsent_, kMoreToCome,
                        [self = this->shared_from_this()](const beast::error_code& ec, size_t n) {
                          if (ec) return;
                          self->unsent_->consume(n);
                          if (beast::buffer_bytes(*self->unsent_) > 0) return self->sendRest();
                          self->readWhole_ ? self->finish() : self->drain();
                        });
  }

  template <class Message>
  void write(Message& message) {
    http::async_write(stream_, message,
                      [self = this->shared_from_this()](const beast::error_code& ec, size_t) {
                        if (!ec) self->readWhole_ ? self->finish() : self->drain();
                      });
  }

  // On a worker: the source's next piece, then back to the io_context to send
  // it. One piece is held at a time, whatever the length of the whole.
  void pull(Self self) {
    ChunkStep step = ChunkStep::kFailed;
    piece_.clear();
    try {
      do step = source_(piece_);
      while (step == ChunkStep::kMore && piece_.empty());
    } catch (const std::exception&) {
      step = ChunkStep::kFailed;
    }
    http::buffer_body::value_type& body = chunked_->body();
    body.data = piece_.empty() ? nullptr : piece_.data();
    body.size = piece_.size();
    body.more = step == ChunkStep::kMore;
    const bool failed = step == ChunkStep::kFailed;
    asio::post(stream_.get_executor(), [self = std::move(self), failed] {
      // A failed source cuts the connection without the closing chunk.
      if (failed) return self->close();
      self->writeChunks();
    });
  }

  // A chunked reply's deadline is on progress: each send has the whole time.
  void writeChunks() {
    expiresAt(Clock::now() + shared_.limits.writeDeadline);
    http::async_write_some(
        stream_, *chunkWriter_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
          Session& session = *self;
          if (ec == http::error::need_buffer) {
            // Making the next piece is the server's time, not the client's.
            session.expiresNever();
            asio::post(session.shared_.workers, [self = std::move(self)]() mutable {
              Session& s = *self;
              s.pull(std::move(self));
            });
            return;
          }
          if (ec) return;
          if (session.chunkWriter_->is_done()) return session.finish();
          session.writeChunks();
        });
  }

  void finish() {
    if constexpr (kTls) {
      expiresAt(Clock::now() + kTlsCloseTime);
      stream_.async_shutdown([self = this->shared_from_this()](const beast::error_code&) {});
    }
    // Plain TCP: the request was read whole, so closing sends a plain FIN,
    // and with it what sendRest() left held.
    if constexpr (!kTls) close();
  }

  // Say we are done and drop what still comes before closing.
  void drain() {
    beast::error_code ignored;
    if constexpr (!kTls) lowest().shutdown(tcp::socket::shutdown_send, ignored);
    expiresAt(Clock::now() + kDrainTime);
    scratch_.resize(4096);
    drainSome(0);
  }

  void drainSome(int reads) {
    stream_.async_read_some(asio::buffer(scratch_), [self = this->shared_from_this(), reads](
                                                        const beast::error_code& ec, size_t) {
      if (!ec && reads + 1 < kDrainReads) self->drainSome(reads + 1);
    });
  }

  Stream stream_;
  SessionShared& shared_;
  const std::string peer_;
  const Clock::time_point accepted_;
  ConnectionRoster::Id id_ = 0;
  bool arrived_ = false;   // the roster counts it as arrived
  bool readWhole_ = true;  // false: an error reply, then a drain
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  // The reply, one of these.
  bool whole_ = false;  // head_ and body_ hold it
  std::string head_;
  std::string body_;
  std::optional<beast::buffers_suffix<std::array<asio::const_buffer, 2>>> unsent_;
  std::optional<http::response<http::file_body>> file_;
  std::optional<http::response<http::buffer_body>> chunked_;
  std::optional<http::response_serializer<http::buffer_body>> chunkWriter_;
  ChunkSource source_;
  std::string piece_;
  std::vector<char> scratch_;
};

}  // namespace

void serveHttp(tcp::socket&& socket, const tcp::endpoint& peer, SessionShared& shared,
               DeadlineWatch& watch) {
  std::make_shared<Session<tcp::socket>>(std::move(socket), peer, shared, watch)->start(peer);
}

#ifdef ZOL_HTTPS
void serveHttps(tcp::socket&& socket, const tcp::endpoint& peer, SessionShared& shared,
                DeadlineWatch& watch, asio::ssl::context& tls) {
  std::make_shared<Session<beast::ssl_stream<tcp::socket>>>(std::move(socket), peer, shared, watch,
                                                            tls)
      ->start(peer);
}
#endif

}  // namespace zol
