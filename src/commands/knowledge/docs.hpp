#pragma once
// The document commands: the list, one document with its text, the save
// with its versions, the conversion to an editable copy, the reindex, and
// the version list, content and restore. The text a viewer shows for a
// document that is not Markdown comes from `doc_page_text`.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "models/knowledge/knowledge_records.hpp"

namespace corvane::knowledge {

class KnowledgeService;

namespace texts {
extern const i18n::Text kPageNotIndexed;  // "Pagina nu a fost indexată încă; textul ei nu e disponibil."
}  // namespace texts

// A web page: its stored chunks joined by a blank line (none: not indexed
// yet). Any other kind: the pages of its stored file, extracted on the
// blocking pool, each trimmed, the empty ones dropped, joined the same way.
boost::asio::awaitable<Result<std::string>> doc_page_text(std::shared_ptr<KnowledgeService> svc,
                                                          KnowledgeDocument doc);

// The name of a document's editable copy: a page's address without its
// scheme and trailing "/"; a file's name without its folders (split at "/"
// and "\") and its last extension.
std::string doc_convert_base_name(const KnowledgeDocument& doc);

// A new Markdown document holding the text of `doc_id`, in its folder, with
// its description, tags, `all_agents` and the agents' rules on it.
boost::asio::awaitable<Result<KnowledgeDocument>> doc_convert_step(std::shared_ptr<KnowledgeService> svc,
                                                                   std::string doc_id);

}  // namespace corvane::knowledge
