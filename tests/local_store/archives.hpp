/*
 * Writes small archives to disk from lists of members held in memory, ZIP through libzip and
 * tar.bz2 through libarchive. Member names are passed on without a check, so a test can ask for
 * odd ones. A failed ASSERT returns from the helper and marks the test as failed, but the calling
 * test keeps running unless it checks for that.
 */
#pragma once
// ZIP and tar.bz2 archives made for the store's tests, with links and odd
// member names when asked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <archive.h>
#include <archive_entry.h>
#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::testing {

struct ZipEntry {
  std::string name;
  std::string bytes;
  bool symlink = false;
};
inline void make_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const ZipEntry& e : entries) {
    if (e.name.ends_with('/')) {
      ASSERT_GE(zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    // The bytes aren't copied: libzip reads them during zip_close, so entries must live until
    // then.
    zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
    const zip_int64_t i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(i, 0) << e.name;
    if (e.symlink) {
      // The Unix mode sits in the upper 16 bits of the attributes. The entry's bytes then serve as
      // the link's target.
      ASSERT_EQ(zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX,
                                                 zip_uint32_t(S_IFLNK | 0777) << 16),
                0);
    }
  }
  ASSERT_EQ(zip_close(z), 0);
}

struct TarMember {
  std::string path;
  std::string bytes;
  unsigned type = AE_IFREG;  // AE_IFDIR, AE_IFLNK
};
inline void make_tar_bz2(const std::filesystem::path& path, const std::vector<TarMember>& members) {
  archive* a = archive_write_new();
  archive_write_add_filter_bzip2(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const TarMember& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.path.c_str());
    archive_entry_set_filetype(e, m.type);
    archive_entry_set_perm(e, 0644);
    if (m.type == AE_IFLNK) archive_entry_set_symlink(e, "/etc/passwd");
    // Folders and links carry no data, so their size is 0.
    archive_entry_set_size(e, m.type == AE_IFREG ? la_int64_t(m.bytes.size()) : 0);
    archive_write_header(a, e);
    if (m.type == AE_IFREG) archive_write_data(a, m.bytes.data(), m.bytes.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace corvane::testing
