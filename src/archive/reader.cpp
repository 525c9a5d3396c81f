#include "archive/reader.hpp"

#include <archive.h>

#include <system_error>

namespace torvane {

void ArchiveReadFree::operator()(archive* reader) const { archive_read_free(reader); }

Result<ArchiveReader> open_archive_reader(const std::filesystem::path& file, ArchiveKind kind) {
  constexpr std::size_t kReadBlockSize = std::size_t{1} << 17;
  ArchiveReader reader(archive_read_new());
  if (!reader) return Error{"out of memory"};
  const int supported = kind == ArchiveKind::zip ? archive_read_support_format_zip_seekable(reader.get())
                                                 : archive_read_support_format_7zip(reader.get());
  if (supported != ARCHIVE_OK) return Error{archive_error_text(reader.get())};
  if (archive_read_open_filename(reader.get(), file.c_str(), kReadBlockSize) != ARCHIVE_OK)
    return Error{archive_error_text(reader.get())};
  return reader;
}

std::string archive_error_text(archive* handle) {
  if (const char* text = archive_error_string(handle)) return text;
  if (int error = archive_errno(handle)) return std::system_category().message(error);
  return "the archive library reported an unspecified error";
}

Utf8NamesScope::Utf8NamesScope()
    : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))),
      previous_(utf8_ ? uselocale(utf8_) : static_cast<locale_t>(0)) {}

Utf8NamesScope::~Utf8NamesScope() {
  if (!utf8_) return;
  uselocale(previous_);
  freelocale(utf8_);
}

}  // namespace torvane
