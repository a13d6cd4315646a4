// One request to a language server awaited on the main thread: the client
// answers on its reader thread, and the reply crosses to the task that
// awaits it through a channel. Dropping the task drops the receiving end,
// so a reply that comes later finds nobody and is thrown away.
#pragma once

#include <string_view>

#include "core/lsp/client.h"
#include "core/lsp/json.h"
#include "ui/executor.h"

namespace velto::server_request {

// Sends `method` now; the task yields its reply (the "stopped" error when
// the client gave up on the request).
ui::Task<Reply> send(Client& client, std::string_view method, Json params);

}  // namespace velto::server_request
