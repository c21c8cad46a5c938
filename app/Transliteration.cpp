// ICU's rule-based transforms. The transliterator is built once: the rules
// are compiled from ICU's data, which costs far more than a title.
#include "app/Transliteration.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <memory>

namespace trelmo {

namespace {

// "de-ASCII" before the general transforms, which would make ä a plain a;
// "NFC" first so that a decomposed umlaut (a + U+0308) is one too.
constexpr char16_t kTransforms[] = u"NFC; de-ASCII; Any-Latin; Latin-ASCII";

icu::Transliterator* AsciiTransliterator() {
  static const std::unique_ptr<icu::Transliterator> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> made(
        icu::Transliterator::createInstance(icu::UnicodeString(kTransforms), UTRANS_FORWARD, status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return instance.get();
}

}  // namespace

bool TransliterationAvailable() { return AsciiTransliterator() != nullptr; }

String TransliterateToAscii(StringView Text) {
  icu::Transliterator* transliterator = AsciiTransliterator();
  if (transliterator == nullptr) return String(Text);
  icu::UnicodeString text(Text.data(), static_cast<int32_t>(Text.size()));
  transliterator->transliterate(text);
  return String(text.getBuffer(), static_cast<size_t>(text.length()));
}

}  // namespace trelmo
