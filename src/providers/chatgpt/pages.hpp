#pragma once
// The page the browser shows at the end of the ChatGPT sign-in, in the
// interface language.
#include <string>
#include <string_view>

namespace corvane {

// "&", "<", ">" and the double quote as entities, in that order.
std::string html_escape(std::string_view text);
// The whole HTML document; the title and the message are plain text and
// escaped here.
std::string signin_result_page(std::string_view title, std::string_view message);
// "Your ChatGPT connection is back in Corvane. ..."
std::string signin_done_text();

}  // namespace corvane
