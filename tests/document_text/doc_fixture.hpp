#pragma once
// The document fixtures made by tests/fixtures/knowledge/make_docs.py into
// the build tree (CORVANE_DOC_FIXTURES).
#include <fstream>
#include <sstream>
#include <string>

namespace corvane::knowledge {

// The bytes of one fixture file; empty when it is missing.
inline std::string doc_fixture(const std::string& name) {
  std::ifstream in(std::string(CORVANE_DOC_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace corvane::knowledge
