// The book's cover picture for players: named on the command line or
// found in the book's folder under a cover's usual name, and taken only
// when it is a JPEG or PNG image of sensible size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Strings.h"

namespace trelmo {

enum class TImageKind { None, Jpeg, Png };

// Every MP3 file carries the picture in its tag, so a poster-sized scan
// would multiply into the book many times over.
constexpr uint64_t kCoverSizeLimit = uint64_t(16) << 20;

// By the first bytes: JPEG's start of image (FF D8 FF) or PNG's
// eight-byte signature; the name's extension is not trusted.
TImageKind ImageKindOf(std::string_view Bytes);
// "image/jpeg" or "image/png", as the APIC frame names the picture.
StringView ImageMimeType(TImageKind Kind);
// The name players look for beside the recordings: "folder.jpg", or
// "folder.png" for a PNG (nothing here converts images).
StringView FolderImageName(TImageKind Kind);

// The names a cover is looked for under in the book's folder: cover,
// folder, front and titelbild with .jpg, .jpeg or .png, in any letter
// case.
bool IsCoverName(StringView Name);
// Of the names of a folder, the one a cover is taken from: the earliest
// base name of the list above, then .jpg before .jpeg before .png; of
// names that differ in letter case only, the first in code order.
// "" when none is a cover's name.
String FindCoverName(const std::vector<String>& Names);

// The picture a run puts into the player files.
struct TCoverImage {
  // As named or found; "" when there is none.
  String Path;
  std::string Bytes;
  TImageKind Kind = TImageKind::None;
  // Why the picture is not taken, in the words of the cause line; ""
  // when it is.
  String Problem;
  bool Usable() const { return !Path.empty() && Problem.empty(); }
};

// Why `Bytes` are no cover ("ist leer", "ist größer als 16 MB", "ist
// weder ein JPEG- noch ein PNG-Bild"); "" when they are one.
String CoverProblem(std::string_view Bytes);
// Reads and checks the picture at `Path`; a file that cannot be read, or
// is no cover, has its Problem set. Never raises for the file's sake.
TCoverImage ReadCoverImage(TFileSystem& FileSystem, const String& Path);

}  // namespace trelmo
