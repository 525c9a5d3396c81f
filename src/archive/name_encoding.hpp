#pragma once
// ZIP names that a writer stored in its system's code page without saying
// which (no UTF-8 flag, no Unicode path field), as Windows tools in Japan,
// China, Taiwan and Korea do: the code page is told from all of an archive's
// such names together, and each is read into UTF-8.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {

class NameDecoder {
 public:
  // UTF-8 when every name is valid UTF-8 and most of its characters are
  // letters (a code page's pairs can be valid UTF-8 by chance). Otherwise, of
  // Shift_JIS (as Windows writes it, CP932), GBK (read as GB18030, which
  // holds it), Big5 (CP950) and EUC-KR (CP949), those that read every name
  // and most of whose characters are common ones of their script (kana and
  // JIS kanji, GB2312 hanzi, Big5's frequent hanzi, KS X 1001 hangul; not
  // an accented letter of a Latin word read with the letter after it): the
  // one with the largest share, ICU's charset detection breaking ties (on a
  // few short names it is unsure, and a wrong code page still reads as
  // characters), then the order above. Else UTF-8 when every name is valid
  // UTF-8, else CP437, the ZIP format's own.
  static NameDecoder for_names(const std::vector<std::string_view>& names);

  NameDecoder(NameDecoder&&) noexcept;
  NameDecoder& operator=(NameDecoder&&) noexcept;
  ~NameDecoder();

  // As the log names it: "UTF-8", "Shift_JIS", "GBK", "Big5", "EUC-KR", "CP437".
  const std::string& encoding() const { return encoding_; }
  // The name in UTF-8; a byte the encoding cannot read becomes U+FFFD.
  std::string decode(std::string_view raw) const;

 private:
  struct Converter;
  NameDecoder(std::string encoding, std::unique_ptr<Converter> converter);

  std::string encoding_;
  std::unique_ptr<Converter> converter_;  // none for UTF-8
};

}  // namespace torvane
