/*
 * Turns the client's callback-style call into an awaitable task: the reply callback sends into an
 * unbounded channel, and a coroutine awaits the receiving end.
 */
#include "app/editor/server_request.h"

#include <optional>
#include <string>
#include <utility>

#include "ui/channel.h"

namespace velto::server_request {

namespace {

ui::Task<Reply> receive(ui::Receiver<Reply> replies) {
  std::optional<Reply> reply = co_await replies.recv();
  // No value means the channel closed unsent, the client having dropped the callback without
  // replying.
  if (!reply) co_return Reply(unexpected(std::string(client::stopped_error)));
  Reply out = std::move(*reply);
  co_return out;
}

}  // namespace

ui::Task<Reply> send(Client& client, std::string_view method, Json params) {
  auto [tx, rx] = ui::unbounded<Reply>();
  client.call(method, std::move(params), [tx = std::move(tx)](Reply reply) { tx.send(std::move(reply)); });
  return receive(std::move(rx));
}

}  // namespace velto::server_request
