// A WebSocket client connection (RFC 6455) over TCP or TLS, for one peer
// that pushes JSON text messages and takes ours.
//
// A Conn is dialled once and then read by one thread and written by others
// (writes are serialised here); close() from any thread ends it at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace tevako::wsclient {

// A write that did not finish within its deadline; the connection is closed
// by then.
inline constexpr core::ErrorKind kErrWriteTimeout{"WebSocket 写入超时"};
// The connection was closed (by close(), the peer or a failure).
inline constexpr core::ErrorKind kErrClosed{"WebSocket 连接已关闭"};
// An incoming message was larger than Options::readLimit; the connection
// is dropped.
inline constexpr core::ErrorKind kErrTooLarge{"WebSocket 消息过大"};

struct Options {
  // Bounds everything from the name lookup to the end of the upgrade
  // (TCP connect, TLS and WebSocket handshakes). Zero: only the context.
  std::chrono::milliseconds handshakeTimeout{0};
  // Roots to trust instead of the system's store, as a PEM file or PEM text
  // (the test CA); the server's certificate and name are always verified.
  std::string caFile;
  std::string caPem;
  // Largest incoming message in bytes; a larger one fails the read and
  // drops the connection.
  size_t readLimit = 4 << 20;
};

class Conn {
 public:
  // Dials `url` ("ws://" or "wss://" host[:port] path[?query]) and completes
  // the WebSocket upgrade, sending no extra headers. Fails with the parse,
  // resolve, connect, TLS (an unverified certificate included) or upgrade
  // error, with the context's error when `ctx` ends first, or with
  // core::kDeadlineExceeded when the handshake time-out passes. Error texts
  // never carry the URL's query (it may hold a token).
  static core::Result<std::unique_ptr<Conn>> dial(const core::Context& ctx, std::string_view url,
                                                  const Options& options);

  // Blocks until one whole message arrives and returns its bytes (text or
  // binary alike). Fails with kErrClosed once the connection is closed (by
  // close(), the peer, or a failed write), kErrTooLarge for a message over
  // the limit, or the transport's error. One reader at a time.
  core::Result<std::string> read();

  // Sends `text` as one text message. Writes from several threads go out one
  // after the other, each whole. A write that has not finished within
  // `deadline` fails with kErrWriteTimeout and closes the connection; any
  // other failure is the transport's (kErrClosed after close()).
  core::Status writeText(std::string_view text, std::chrono::milliseconds deadline);

  // Closes the network stream at once, without a closing handshake; a
  // pending read or write fails. Any thread, any number of times.
  void close();

  // Closes and waits for the connection's I/O thread.
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  struct Impl;

 private:
  explicit Conn(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tevako::wsclient
