#pragma once
// Clean-up of extracted page texts and small operations on knowledge nodes.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::knowledge {

struct PageText {
  std::string text;
  std::uint32_t page = 0;
  friend bool operator==(const PageText&, const PageText&) = default;
};

// Trims each page, writes Romanian ș/ț with the comma below instead of the
// cedilla and no-break spaces as spaces, and drops pages left empty.
std::vector<PageText> pages_clean(std::vector<PageText> pages);

// Trims each text and drops the empty ones; no character is replaced.
std::vector<std::string> page_texts_trim(std::vector<std::string> texts);

// Nodes keyed by `id`; a later node with the same id replaces an earlier one.
template <typename Node>
std::map<std::string, Node, std::less<>> nodes_by_id(std::vector<Node> nodes) {
  std::map<std::string, Node, std::less<>> out;
  for (auto& n : nodes) {
    std::string id = n.id;
    out.insert_or_assign(std::move(id), std::move(n));
  }
  return out;
}

// The first node whose `parent_id` is present and in `parents`.
template <typename Node>
std::optional<Node> first_node_under(std::vector<Node> nodes,
                                     const std::set<std::string, std::less<>>& parents) {
  for (auto& n : nodes) {
    if (n.parent_id && parents.count(*n.parent_id)) return std::move(n);
  }
  return std::nullopt;
}

// The (id, kind) of every trash entry whose `purge_at` is not later than
// `now_ms`, in input order.
template <typename Entry>
auto trash_due(std::vector<Entry> entries, std::int64_t now_ms) {
  std::vector<std::pair<std::string, decltype(Entry{}.kind)>> out;
  for (auto& e : entries) {
    if (e.purge_at <= now_ms) out.emplace_back(std::move(e.id), e.kind);
  }
  return out;
}

}  // namespace corvane::knowledge
