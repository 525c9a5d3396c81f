#include "intake/picture_check.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// The libraries' headers declare setjmp themselves; they come after <csetjmp>.
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

namespace torvane {

namespace {

constexpr std::size_t kReadChunk = 64 << 10;
const char* const kEndsEarly = "the file ends before its picture does: it is cut short";

// The file from its start through pread, remembering whether it ran out.
class FileReader {
 public:
  explicit FileReader(int fd) : fd_(fd) {}

  // `size` bytes, which the decoder needs; fewer only at the end of the file (or on a read
  // error, kept in error()), and then the file ended too soon.
  std::size_t read(void* into, std::size_t size) {
    const std::size_t done = read_some(into, size);
    if (done < size) ended_ = true;
    return done;
  }

  // Up to `size` bytes, for a decoder that takes what there is; none at the end of the file,
  // and asking again then means the file ended too soon.
  std::size_t read_some(void* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t count = ::pread(fd_, static_cast<char*>(into) + done, size - done, offset_);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) error_ = std::strerror(errno);
      if (count <= 0) break;
      done += static_cast<std::size_t>(count);
      offset_ += count;
    }
    if (done == 0) ended_ = true;
    return done;
  }

  // Whether the decoder asked for more than the file holds.
  bool ended() const { return ended_; }
  // A failed read, as the system says it; empty when the file merely ended.
  const std::string& error() const { return error_; }

 private:
  int fd_;
  off_t offset_ = 0;
  bool ended_ = false;
  std::string error_;
};

Status size_allowed(std::int64_t width, std::int64_t height) {
  if (width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
      width * height <= kMaxPicturePixels)
    return ok_status();
  return Error{"it is " + std::to_string(width) + " × " + std::to_string(height) + " pixels; pictures are read up to " +
               std::to_string(kMaxPictureSide) + " a side and " + std::to_string(kMaxPicturePixels >> 20) +
               " megapixels"};
}

// What went wrong inside a library, in the reader's words where the file ran out.
Error damaged(const FileReader& in, const char* format, const std::string& library_text) {
  if (!in.error().empty()) return Error{"the file cannot be read: " + in.error()};
  if (in.ended()) return Error{kEndsEarly};
  return Error{std::string("the ") + format + " data is damaged (" + library_text + ")"};
}

// libpng and libjpeg report errors by longjmp; what they need lives on the heap,
// so that no object with a destructor is skipped or left indeterminate.
struct PngState {
  FileReader* in;
  std::jmp_buf jump;
  std::string message;
  std::vector<png_byte> row;
};

Status check_png(FileReader& in) {
  auto state = std::make_unique<PngState>();
  state->in = &in;
  png_structp png = png_create_read_struct(
      PNG_LIBPNG_VER_STRING, state.get(),
      [](png_structp png, png_const_charp text) {
        auto* state = static_cast<PngState*>(png_get_error_ptr(png));
        state->message = text;
        std::longjmp(state->jump, 1);
      },
      [](png_structp, png_const_charp) {});
  if (!png) return Error{"out of memory"};
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(state->jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return damaged(in, "PNG", state->message);
  }
  png_set_read_fn(png, state.get(), [](png_structp png, png_bytep into, std::size_t size) {
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    if (state->in->read(into, size) < size) png_error(png, "the file ends early");
  });
  // The header's size is checked below, with the message; the library's own limit only guards
  // its allocation, as do the bounds on a chunk's size and on the ancillary chunks kept.
  png_set_user_limits(png, PNG_USER_WIDTH_MAX, PNG_USER_HEIGHT_MAX);
  png_set_chunk_malloc_max(png, 8 << 20);
  png_set_chunk_cache_max(png, 1000);
  png_read_info(png, info);
  if (auto allowed = size_allowed(png_get_image_width(png, info), png_get_image_height(png, info)); !allowed) {
    png_destroy_read_struct(&png, &info, nullptr);
    return allowed;
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  state->row.resize(png_get_rowbytes(png, info));
  const png_uint_32 height = png_get_image_height(png, info);
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, state->row.data(), nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return ok_status();
}

struct JpegState {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  jpeg_source_mgr source{};
  FileReader* in;
  std::jmp_buf jump;
  std::array<JOCTET, kReadChunk> buffer;
  std::string message;
  std::vector<JSAMPLE> row;
};

// The source reads the file in chunks; at its end it hands over an end-of-image marker, as
// libjpeg's own sources do, and the check fails on the reader's note that the file ran out.
void init_jpeg_source(JpegState& state) {
  state.source.init_source = [](j_decompress_ptr) {};
  state.source.fill_input_buffer = [](j_decompress_ptr info) -> boolean {
    auto* state = static_cast<JpegState*>(info->client_data);
    std::size_t count = state->in->read_some(state->buffer.data(), state->buffer.size());
    if (count == 0) {
      static constexpr JOCTET kEndOfImage[] = {0xFF, JPEG_EOI};
      std::copy(std::begin(kEndOfImage), std::end(kEndOfImage), state->buffer.begin());
      count = sizeof kEndOfImage;
    }
    state->source.next_input_byte = state->buffer.data();
    state->source.bytes_in_buffer = count;
    return TRUE;
  };
  state.source.skip_input_data = [](j_decompress_ptr info, long count) {
    jpeg_source_mgr& source = *info->src;
    while (count > static_cast<long>(source.bytes_in_buffer)) {
      count -= static_cast<long>(source.bytes_in_buffer);
      source.fill_input_buffer(info);
    }
    source.next_input_byte += count;
    source.bytes_in_buffer -= static_cast<std::size_t>(count);
  };
  state.source.resync_to_restart = jpeg_resync_to_restart;
  state.source.term_source = [](j_decompress_ptr) {};
  state.info.src = &state.source;
}

Status check_jpeg(FileReader& in) {
  auto state = std::make_unique<JpegState>();
  state->in = &in;
  state->info.err = jpeg_std_error(&state->errors);
  state->errors.error_exit = [](j_common_ptr info) {
    auto* state = static_cast<JpegState*>(info->client_data);
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    state->message = text;
    std::longjmp(state->jump, 1);
  };
  // Warnings (extraneous bytes, a premature end) are the decoder's own business: it goes on,
  // as WebKit's does; a file that ran out is caught by the reader.
  state->errors.emit_message = [](j_common_ptr, int) {};
  state->info.client_data = state.get();
  if (setjmp(state->jump)) {
    jpeg_destroy_decompress(&state->info);
    return damaged(in, "JPEG", state->message);
  }
  jpeg_create_decompress(&state->info);
  init_jpeg_source(*state);
  jpeg_read_header(&state->info, TRUE);
  if (auto allowed = size_allowed(state->info.image_width, state->info.image_height); !allowed) {
    jpeg_destroy_decompress(&state->info);
    return allowed;
  }
  // Every coefficient is still decoded; only the inverse transforms shrink.
  state->info.scale_num = 1;
  state->info.scale_denom = 8;
  state->info.dct_method = JDCT_IFAST;
  state->info.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&state->info);
  state->row.resize(std::size_t{state->info.output_width} * state->info.output_components);
  JSAMPROW rows[] = {state->row.data()};
  while (state->info.output_scanline < state->info.output_height) jpeg_read_scanlines(&state->info, rows, 1);
  jpeg_finish_decompress(&state->info);
  jpeg_destroy_decompress(&state->info);
  return in.ended() ? Status(Error{kEndsEarly}) : ok_status();
}

// The decoder says how, not where: the data it was given ran out at once (a cut WebP is
// "suspended", never this).
Error webp_damaged(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return Error{"out of memory"};
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return Error{"the WebP uses a feature its decoder does not know"};
    default:
      return Error{"the WebP data is damaged"};
  }
}

Status check_webp(FileReader& in) {
  std::vector<std::uint8_t> chunk(kReadChunk);
  std::size_t count = in.read_some(chunk.data(), chunk.size());
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return Error{"the WebP decoder does not match its header"};
  if (!in.error().empty()) return Error{"the file cannot be read: " + in.error()};
  if (VP8StatusCode status = WebPGetFeatures(chunk.data(), count, &config.input); status != VP8_STATUS_OK)
    return status == VP8_STATUS_NOT_ENOUGH_DATA ? Error{kEndsEarly} : webp_damaged(status);
  if (config.input.has_animation) return Error{"it is an animated WebP; pictures are read as still images"};
  if (auto allowed = size_allowed(config.input.width, config.input.height); !allowed) return allowed;
  config.options.use_scaling = 1;
  config.options.scaled_width = std::max(1, config.input.width / 8);
  config.options.scaled_height = std::max(1, config.input.height / 8);
  config.output.colorspace = MODE_RGBA;
  std::unique_ptr<WebPIDecoder, void (*)(WebPIDecoder*)> decoder(WebPIDecode(nullptr, 0, &config), WebPIDelete);
  if (!decoder) return Error{"out of memory"};
  VP8StatusCode status = VP8_STATUS_SUSPENDED;
  while (count > 0 && status == VP8_STATUS_SUSPENDED) {
    status = WebPIAppend(decoder.get(), chunk.data(), count);
    if (status == VP8_STATUS_SUSPENDED) count = in.read_some(chunk.data(), chunk.size());
  }
  decoder.reset();
  WebPFreeDecBuffer(&config.output);
  if (!in.error().empty()) return Error{"the file cannot be read: " + in.error()};
  if (status == VP8_STATUS_OK) return ok_status();
  return status == VP8_STATUS_SUSPENDED ? Error{kEndsEarly} : webp_damaged(status);
}

// giflib's text for an error code; it has none for some codes its decoder leaves (0 among them).
std::string gif_error_text(int code) {
  const char* text = GifErrorString(code);
  return text ? text : "error " + std::to_string(code);
}

Status check_gif(FileReader& in) {
  int error = 0;
  GifFileType* gif = DGifOpen(
      &in,
      [](GifFileType* gif, GifByteType* into, int size) {
        return static_cast<int>(static_cast<FileReader*>(gif->UserData)->read(into, static_cast<std::size_t>(size)));
      },
      &error);
  if (!gif) return damaged(in, "GIF", gif_error_text(error));
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> closing(gif, [](GifFileType* gif) {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  });
  if (auto allowed = size_allowed(gif->SWidth, gif->SHeight); !allowed) return allowed;
  const auto failed = [&] { return damaged(in, "GIF", gif_error_text(gif->Error)); };
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) return failed();
    if (record == TERMINATE_RECORD_TYPE) return Error{"the GIF holds no image"};
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return failed();
      while (block)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return failed();
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    // The first image is the one a texture or a background shows first.
    if (DGifGetImageDesc(gif) == GIF_ERROR) return failed();
    const GifImageDesc& image = gif->Image;
    if (auto allowed = size_allowed(image.Width, image.Height); !allowed) return allowed;
    std::vector<GifPixelType> line(static_cast<std::size_t>(image.Width));
    for (int y = 0; y < image.Height; ++y)
      if (DGifGetLine(gif, line.data(), image.Width) == GIF_ERROR) return failed();
    return ok_status();
  }
}

bool has_prefix(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin() + at,
                                                          [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
}

enum class PictureFormat { none, png, jpeg, gif, webp };

PictureFormat format_of(std::span<const std::uint8_t> head) {
  if (has_prefix(head, "\x89PNG\r\n\x1a\n")) return PictureFormat::png;
  // A JPEG's start-of-image marker, then the marker of its first segment.
  if (has_prefix(head, "\xFF\xD8\xFF") && head.size() >= 4 && head[3] >= 0xC0 && head[3] != 0xFF)
    return PictureFormat::jpeg;
  if (has_prefix(head, "GIF87a") || has_prefix(head, "GIF89a")) return PictureFormat::gif;
  if (has_prefix(head, "RIFF") && has_prefix(head, "WEBPVP8", 8)) return PictureFormat::webp;
  return PictureFormat::none;
}

}  // namespace

bool looks_like_picture(std::span<const std::uint8_t> head) { return format_of(head) != PictureFormat::none; }

Status check_picture(int fd) {
  FileReader in(fd);
  std::array<std::uint8_t, 16> head{};
  const std::size_t count = in.read(head.data(), head.size());
  if (!in.error().empty()) return Error{"the file cannot be read: " + in.error()};
  FileReader from_start(fd);
  switch (format_of(std::span(head).first(count))) {
    case PictureFormat::png:
      return check_png(from_start);
    case PictureFormat::jpeg:
      return check_jpeg(from_start);
    case PictureFormat::gif:
      return check_gif(from_start);
    case PictureFormat::webp:
      return check_webp(from_start);
    case PictureFormat::none:
      break;
  }
  return Error{"it is not a PNG, JPEG, WebP or GIF picture"};
}

}  // namespace torvane
