#include "archive/disk_writer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

#include "archive/entry_policy.hpp"
#include "archive/reader.hpp"

namespace torvane {

// Left free so that a full extraction never fills the disk to the last block.
constexpr std::uint64_t kFreeSpaceReserve = std::uint64_t{64} << 20;

Result<WriteBudget> WriteBudget::for_folder(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return Error{std::system_category().message(errno)};
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  return WriteBudget(free_bytes > kFreeSpaceReserve ? free_bytes - kFreeSpaceReserve : 0);
}

bool WriteBudget::charge(std::uint64_t bytes) { return used_.fetch_add(bytes) + bytes <= limit_; }

void ArchiveWriteFree::operator()(archive* writer) const { archive_write_free(writer); }

DiskWriter::DiskWriter(std::filesystem::path real_destination, WriteBudget& budget)
    : destination_(std::move(real_destination)), budget_(budget), writer_(archive_write_disk_new()) {
  archive_write_disk_set_options(writer_.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
}

Status DiskWriter::begin_entry(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  entry_name_ = name ? name : "";
  if (Status checked = check_entry_name(entry_name_); !checked) return checked;
  if (Status checked = check_entry_type(entry); !checked) return checked;
  const std::string full_name = destination_.string() + "/" + entry_name_;
  archive_entry_copy_pathname(entry, full_name.c_str());
  const auto type = archive_entry_filetype(entry);
  if (type == AE_IFDIR) archive_entry_set_perm(entry, 0755);
  if (type == AE_IFREG) archive_entry_set_perm(entry, 0644);
  if (archive_write_header(writer_.get(), entry) != ARCHIVE_OK) return writer_error("cannot be created");
  return ok_status();
}

Status DiskWriter::write(std::span<const std::uint8_t> data, std::int64_t offset) {
  if (!budget_.charge(data.size()))
    return Error{"\"" + entry_name_ + "\": not enough free disk space (" + std::to_string(budget_.limit()) +
                 " bytes were available)"};
  // ARCHIVE_WARN here means a short or refused write: a failure.
  if (archive_write_data_block(writer_.get(), data.data(), data.size(), offset) != ARCHIVE_OK)
    return writer_error("cannot be written");
  return ok_status();
}

Status DiskWriter::end_entry() {
  if (archive_write_finish_entry(writer_.get()) != ARCHIVE_OK) return writer_error("cannot be completed");
  return ok_status();
}

Status DiskWriter::close() {
  if (archive_write_close(writer_.get()) != ARCHIVE_OK) return writer_error("cannot be completed");
  return ok_status();
}

Status DiskWriter::copy_entry(archive* reader, archive_entry* entry) {
  if (Status begun = begin_entry(entry); !begun) return begun;
  // Some tools write empty LZMA entries that libarchive cannot decode; there is nothing to read.
  const bool empty = archive_entry_size_is_set(entry) && archive_entry_size(entry) == 0;
  if (archive_entry_filetype(entry) == AE_IFREG && !empty) {
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int read = archive_read_data_block(reader, &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      // ARCHIVE_WARN from a data call (bad CRC, truncation) is a failure too.
      if (read != ARCHIVE_OK) return Error{"\"" + entry_name_ + "\": " + archive_error_text(reader)};
      if (Status written = write({static_cast<const std::uint8_t*>(block), size}, offset); !written) return written;
    }
  }
  return end_entry();
}

Error DiskWriter::writer_error(const std::string& what) const {
  return Error{"\"" + entry_name_ + "\" " + what + ": " + archive_error_text(writer_.get())};
}

}  // namespace torvane
