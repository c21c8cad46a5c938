// The cover picture: recognised by its bytes, found by its name.
#include "app/CoverArt.h"

#include <algorithm>
#include <array>

#include "platform/Exceptions.h"

namespace trelmo {

namespace {

constexpr std::string_view kJpegStart("\xFF\xD8\xFF", 3);
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);

// In the order a cover is preferred: the names players and scanners
// give a cover first, the German one last but one, and folder last, as
// that is the name a run writes itself.
constexpr std::array<StringView, 4> kCoverBases{u"cover", u"front", u"titelbild", u"folder"};
constexpr std::array<StringView, 3> kCoverExtensions{u".jpg", u".jpeg", u".png"};

// The place of `Name` in the order of preference; -1 for no cover's name.
int CoverRank(StringView Name) {
  for (size_t b = 0; b < kCoverBases.size(); ++b)
    for (size_t e = 0; e < kCoverExtensions.size(); ++e)
      if (Name.size() == kCoverBases[b].size() + kCoverExtensions[e].size() &&
          SameText(Name.substr(0, kCoverBases[b].size()), kCoverBases[b]) &&
          SameText(Name.substr(kCoverBases[b].size()), kCoverExtensions[e]))
        return static_cast<int>(b * kCoverExtensions.size() + e);
  return -1;
}

}  // namespace

TImageKind ImageKindOf(std::string_view Bytes) {
  if (Bytes.substr(0, kJpegStart.size()) == kJpegStart) return TImageKind::Jpeg;
  if (Bytes.substr(0, kPngSignature.size()) == kPngSignature) return TImageKind::Png;
  return TImageKind::None;
}

StringView ImageMimeType(TImageKind Kind) { return Kind == TImageKind::Png ? u"image/png" : u"image/jpeg"; }

StringView FolderImageName(TImageKind Kind) { return Kind == TImageKind::Png ? u"folder.png" : u"folder.jpg"; }

bool IsCoverName(StringView Name) { return CoverRank(Name) >= 0; }

String FindCoverName(const std::vector<String>& Names) {
  String best;
  int bestRank = -1;
  for (const String& name : Names) {
    const int rank = CoverRank(name);
    if (rank < 0) continue;
    if (bestRank < 0 || rank < bestRank || (rank == bestRank && name < best)) {
      best = name;
      bestRank = rank;
    }
  }
  return best;
}

String CoverProblem(std::string_view Bytes) {
  if (Bytes.empty()) return u"ist leer";
  if (Bytes.size() > kCoverSizeLimit)
    return Format(u"ist größer als %s MB", {IntToStr(static_cast<int>(kCoverSizeLimit >> 20))});
  if (ImageKindOf(Bytes) == TImageKind::None) return u"ist weder ein JPEG- noch ein PNG-Bild";
  return String();
}

TCoverImage ReadCoverImage(TFileSystem& FileSystem, const String& Path) {
  TCoverImage cover;
  cover.Path = Path;
  TFileStatus status;
  const TFileRead read = FileSystem.ReadFileWithStatus(Path, status, cover.Bytes);
  if (read == TFileRead::Missing) {
    cover.Problem = u"existiert nicht";
  } else if (read != TFileRead::Read) {
    const TFileError error = FileSystem.LastError();
    cover.Problem = error.Failed() ? FileErrorCause(error) : String(u"ist keine reguläre Datei");
  } else {
    cover.Problem = CoverProblem(cover.Bytes);
    cover.Kind = ImageKindOf(cover.Bytes);
  }
  if (!cover.Problem.empty()) cover.Bytes.clear();
  return cover;
}

}  // namespace trelmo
