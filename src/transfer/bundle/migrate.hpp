#pragma once
// An older bundle brought up to this build's schema: its rows and settings
// loaded into a private in-memory database made at the bundle's schema, this
// build's migrations run over it, and the rows and settings read back.
#include <span>

#include "db/migrations.hpp"
#include "base/result.hpp"
#include "transfer/bundle/manifest.hpp"

namespace corvane::transfer {

// Replaces `tables`, `settings` and `schema` of the manifest; nothing else
// is touched (neither the live database nor any file).
Status bundle_import_db(Bundle& bundle);
// The same over another migration list (tests use one with an extra step);
// the bundle ends at the list's last version.
Status bundle_import_db_with(Bundle& bundle, std::span<const db::Migration> list);

}  // namespace corvane::transfer
