// The Windows build: Debian packages no TagLib for mingw, so this build
// writes no tags.
#include "app/Id3Tags.h"

namespace trelmo {

namespace {

[[noreturn]] void Refuse() { throw ETagError(u"dieses Trelmo schreibt keine ID3-Tags"); }

}  // namespace

bool Id3TagsAvailable() { return false; }

std::string TagMp3Bytes(std::string_view, const TTrackTags&) { Refuse(); }

bool WriteMp3Tags(TFileSystem&, const String&, const TTrackTags&) { Refuse(); }

std::optional<double> Mp3Seconds(std::string_view) { return std::nullopt; }

}  // namespace trelmo
