/*
 * Three string constants hold an HTML page, its stylesheet and its script, and a function lists
 * them in a table with their paths and content types. The page refers to the other two by the same
 * paths as the table, so a path changed in one place must change in the other.
 */
#pragma once
// A small stand-in for the interface, for shell tests: a page that shows the
// product name and checks the bridge once (one command, its reply, one
// event), writing what it saw on the page.
#include <span>
#include <string_view>

#include "platform/shell/ui_assets.hpp"

namespace corvane::testing {

inline constexpr std::string_view kTestPageHtml = R"(<!doctype html>
<html lang="ro" data-theme="light">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>Corvane</title>
    <script type="module" crossorigin src="/assets/test-page.js"></script>
    <link rel="stylesheet" crossorigin href="/assets/test-page.css">
  </head>
  <body>
    <div id="root"><h1>Corvane</h1><p id="status">…</p></div>
  </body>
</html>
)";

inline constexpr std::string_view kTestPageCss = R"(html, body {
  margin: 0;
  height: 100%;
  overflow: hidden;
  user-select: none;
  background: #2563eb;
  color: #ffffff;
  font-family: system-ui, sans-serif;
}
#root { padding: 48px 56px; }
h1 { font-size: 28px; margin: 0 0 12px; }
#status { font-size: 14px; font-family: ui-monospace, monospace; }
)";

// The event listener is registered ahead of the first call, since the event may come before the
// reply. The result of step 'call' is shown and sent back as step 'reply', an event's payload as
// step 'event'. Both write to the same element, so the later one stays visible. A failed 'call' or
// 'reply' shows 'error: ...', while a failed 'event' leaves the text as it was.
inline constexpr std::string_view kTestPageJs = R"(const status = document.getElementById('status');
const bridge = window.corvaneBridge;
const show = (text) => { status.textContent = text; };
if (!bridge) {
  show('bridge: none');
} else {
  bridge.listen('bridge:check', (payload) => {
    show('event: ' + JSON.stringify(payload));
    bridge.invoke('bridge_check', { step: 'event', payload }).catch(() => {});
  });
  bridge.invoke('bridge_check', { step: 'call', page: location.pathname })
    .then((result) => {
      show('reply: ' + JSON.stringify(result));
      return bridge.invoke('bridge_check', { step: 'reply', result });
    })
    .catch((e) => show('error: ' + ((e && e.message) || e)));
}
)";

inline std::span<const shell::UiAsset> test_page_assets() {
  // Static storage keeps the entries alive after the return, as the span only points at them.
  static constexpr shell::UiAsset table[] = {
      {"/index.html", "text/html", kTestPageHtml, false},
      {"/assets/test-page.css", "text/css", kTestPageCss, false},
      {"/assets/test-page.js", "text/javascript", kTestPageJs, false},
  };
  return table;
}

}  // namespace corvane::testing
