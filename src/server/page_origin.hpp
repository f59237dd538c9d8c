#pragma once
// The origin the interface page runs under (the shell's page_origin: the
// desktop window's scheme, or the browser bridge's address), set once the
// shell is made. A browser names the page that opens a socket in `Origin`:
// the interface's routes take this origin or none, so a page of another
// site holding a genuine token is still refused. Empty until set: then only
// requests without an Origin pass.
#include <string>

namespace corvane::server {

void server_page_origin_set(std::string origin);
std::string server_page_origin();

}  // namespace corvane::server
