// SPDX-License-Identifier: MIT
#include "PassArchiveBuilder.hpp"

#include <zip.h>

#include <cstdlib>
#include <cstring>

#include "platform/SHA1.hpp"

namespace pelto::test {
namespace {

// Copies the finished archive out of a buffer source that was kept alive past zip_close.
platform::Data readSource(zip_source_t* source) {
  // Reads until libzip reports end of data or an error and returns whatever was read; a failed
  // open gives empty data.
  platform::Data out;
  if (zip_source_open(source) != 0) return out;
  std::uint8_t chunk[16384];
  zip_int64_t n;
  while ((n = zip_source_read(source, chunk, sizeof chunk)) > 0) {
    out.insert(out.end(), chunk, chunk + n);
  }
  zip_source_close(source);
  return out;
}

}  // namespace

nlohmann::json PassArchiveBuilder::validPassJSON(const std::string& serialNumber) {
  return {{"formatVersion", 1},
          {"passTypeIdentifier", "pass.test.pelto.loyalty"},
          {"serialNumber", serialNumber},
          {"teamIdentifier", "TEAM123456"},
          {"organizationName", "Pelto Test Shop"},
          {"description", "Loyalty card"},
          {"generic", nlohmann::json::object()}};
}

platform::Data PassArchiveBuilder::zip(const Entries& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (target == nullptr) return {};
  // The extra reference lets the buffer source outlive zip_close, which would otherwise free it
  // along with the archive.
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    // Both the creation reference and the one added by zip_source_keep are released.
    zip_source_free(target);
    zip_source_free(target);
    return {};
  }
  bool ok = true;
  for (const auto& [name, content] : entries) {
    // A name ending in '/' becomes a directory entry, and its content is ignored.
    if (!name.empty() && name.back() == '/') {
      ok = ok && zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8) >= 0;
      continue;
    }
    // libzip frees the copy when the archive is written.
    void* copy = std::malloc(content.size() + 1);
    // The extra byte keeps the allocation non-zero for an empty entry, whose copy is then skipped.
    if (!content.empty()) std::memcpy(copy, content.data(), content.size());
    // The final 1 hands the buffer to libzip to free.
    zip_source_t* source = zip_source_buffer(archive, copy, content.size(), 1);
    if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      // A source that was not added still belongs to the caller, so it is freed here.
      zip_source_free(source);
      ok = false;
    }
  }
  // zip_close writes the archive into target; if that fails, the archive is discarded and the
  // result is empty.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    ok = false;
  }
  platform::Data out = ok ? readSource(target) : platform::Data{};
  zip_source_free(target);
  zip_error_fini(&error);
  return out;
}

nlohmann::json PassArchiveBuilder::manifestFor(const Entries& files) {
  nlohmann::json manifest = nlohmann::json::object();
  for (const auto& [name, content] : files) {
    if (!name.empty() && name.back() == '/') continue;  // folders are not listed
    // A later entry with the same name overwrites the earlier one in the object.
    manifest[name] = platform::sha1Hex(content.data(), content.size());
  }
  return manifest;
}

platform::Data PassArchiveBuilder::pass(const nlohmann::json& passJSON, const Entries& extraFiles) {
  Entries files{{"pass.json", platform::dataFromString(passJSON.dump())}};
  files.insert(files.end(), extraFiles.begin(), extraFiles.end());
  // The manifest is computed before it is appended, so it lists pass.json and the extras but never
  // itself.
  files.emplace_back("manifest.json", platform::dataFromString(manifestFor(files).dump()));
  return zip(files);
}

}  // namespace pelto::test
