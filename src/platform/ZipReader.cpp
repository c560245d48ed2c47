// SPDX-License-Identifier: MIT
#include "platform/ZipReader.hpp"

#include <zip.h>

#include <memory>
#include <set>
#include <vector>

namespace pelto::platform {
namespace {

// zip_discard frees the archive without writing anything back, which suits an archive opened
// read-only.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;

// This closer ignores zip_fclose's result; readEntry releases the pointer instead when it needs
// that status.
struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using FilePtr = std::unique_ptr<zip_file_t, FileCloser>;

// The buffer source borrows `bytes` without copying them (freep 0), so the returned archive must
// not outlive `bytes`.
ArchivePtr openInMemory(const Data& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    return nullptr;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) zip_source_free(source);  // ownership passes only on success
  // The error is finalised on every path; a null ArchivePtr tells the caller that opening failed.
  zip_error_fini(&error);
  return ArchivePtr(archive);
}

struct Entry {
  zip_uint64_t index;
  std::string name;
  zip_uint64_t size;
};

// Reads exactly the declared size and then insists on end of data, which is also where the
// library checks the CRC; an entry that inflates past its declared size is refused.
std::optional<Data> readEntry(zip_t* archive, const Entry& entry) {
  FilePtr file(zip_fopen_index(archive, entry.index, 0));
  if (!file) return std::nullopt;
  // The buffer is sized from the declared size, which readAll has already kept within
  // maxTotalUncompressed.
  Data content(static_cast<std::size_t>(entry.size));
  std::size_t filled = 0;
  while (filled < content.size()) {
    zip_int64_t n = zip_fread(file.get(), content.data() + filled, content.size() - filled);
    // A return of 0 before the buffer is full means the entry is shorter than declared, and -1 is
    // a read error; either one fails the entry.
    if (n <= 0) return std::nullopt;
    filled += static_cast<std::size_t>(n);
  }
  std::uint8_t extra = 0;
  // This one-byte probe must return 0 (end of data). A return of 1 means the entry inflates past
  // its declared size, and -1 covers an error such as a CRC mismatch.
  if (zip_fread(file.get(), &extra, 1) != 0) return std::nullopt;
  // The pointer is released so that zip_fclose's status can be checked here, without the closer
  // closing the file a second time.
  if (zip_fclose(file.release()) != 0) return std::nullopt;
  return content;
}

}  // namespace

// Examples: "a/../b" is false. "a/..b" and "a/.../c" are true because only a segment that is
// exactly ".." is refused. "a/b/" is true, and "" is false.
bool ZipReader::isSafeName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    // Because segments below are split only on '/', a backslash could hide a ".." segment such as
    // "a\..\b" from that check, so it is refused outright.
    if (u < 0x20 || u == 0x7f || c == '\\') return false;
  }
  std::size_t start = 0;
  // The `<=` also visits the final segment, including the empty one after a trailing '/'. An empty
  // segment never compares equal to "..".
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::map<std::string, Data>> ZipReader::readAll(const Data& bytes, Limits limits) {
  if (bytes.empty()) return std::nullopt;
  ArchivePtr archive = openInMemory(bytes);
  if (!archive) return std::nullopt;

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  // A negative count is a libzip error. maxEntries counts directory entries as well as files.
  if (count < 0 || static_cast<zip_uint64_t>(count) > limits.maxEntries) return std::nullopt;

  // Every size and name is checked before anything is inflated.
  std::vector<Entry> files;
  // Names must be unique, because the result map would keep only one of two entries with the same
  // name.
  std::set<std::string> seen;
  zip_uint64_t total = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), i, 0, &st) != 0) return std::nullopt;
    constexpr zip_uint64_t kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_ENCRYPTION_METHOD;
    if ((st.valid & kNeeded) != kNeeded || st.name == nullptr) return std::nullopt;
    if (st.encryption_method != ZIP_EM_NONE) return std::nullopt;
    std::string name(st.name);
    if (!isSafeName(name) || !seen.insert(name).second) return std::nullopt;
    // Directory entries must declare size 0. They are not returned, but they still count toward
    // maxEntries and the duplicate check.
    if (name.back() == '/') {
      if (st.size != 0) return std::nullopt;
      continue;
    }
    // The limit is tested by subtraction so nothing overflows: total never exceeds the maximum,
    // while total + size could wrap. With a 64 MiB limit, 60 MiB so far and a 5 MiB entry, 5 > 4
    // refuses the archive.
    if (st.size > limits.maxTotalUncompressed - total) return std::nullopt;
    total += st.size;
    files.push_back(Entry{i, std::move(name), st.size});
  }

  std::map<std::string, Data> contents;
  // Inflation starts only once every entry has passed its checks. One failing entry drops the
  // whole result.
  for (const Entry& entry : files) {
    auto content = readEntry(archive.get(), entry);
    if (!content) return std::nullopt;
    contents.emplace(entry.name, std::move(*content));
  }
  return contents;
}

}  // namespace pelto::platform
