// The connection that the current thread serves (set by the HTTP server).
#pragma once

namespace quorel::http_detail {

// Closes the connection once the current response is written (for example
// when its request body was left unread).
void close_connection_after_response();
// True when the peer has hung up or the server is stopping.
bool connection_gone();

}  // namespace quorel::http_detail
