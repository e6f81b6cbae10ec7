// Zip archives made in a test with libzip, entry by entry.
#pragma once

#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tevako::selfupdate::testing {

struct ZipEntry {
  std::string name;
  std::string data{};
  unsigned mode = 0100644;  // the Unix mode stored for the entry (type bits included)
};

// Writes the entries, in order, as the zip file `path`. Throws on any
// failure, which fails the test that set it up.
inline void writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const ZipEntry& e : entries) {
    zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
    zip_int64_t i = src ? zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
    if (i < 0) {
      if (src) zip_source_free(src);
      zip_discard(z);
      throw std::runtime_error("zip_file_add failed for " + e.name);
    }
    // A fixed time, so the same entries always make the same bytes.
    if (zip_file_set_mtime(z, static_cast<zip_uint64_t>(i), 1767225600, 0) != 0 ||
        zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(e.mode) << 16) != 0) {
      zip_discard(z);
      throw std::runtime_error("setting the time or mode of " + e.name);
    }
  }
  // The buffers must live until the archive is written here.
  if (zip_close(z) != 0) {
    zip_discard(z);
    throw std::runtime_error("zip_close failed");
  }
}

}  // namespace tevako::selfupdate::testing
