// zyrn_assetgen FOLDER: writes every picture, sample and the music module the game opens, and
// the window icon, into FOLDER (the device's "\Program Files\Zyrn"). The same source always
// writes the same bytes.
// zyrn_assetgen --sheet OUT.png FOLDER: the contact sheet of the pictures in FOLDER.
// zyrn_assetgen --icons FOLDER: the desktop's icons (PNG, 32, 64 and 128 pixels) into FOLDER.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "art.h"
#include "audio.h"

namespace {

// Written beside the target and renamed over it, so a reader never sees half a file.
bool writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::path temporary = path;
  temporary += ".part";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  std::error_code error;
  if (ok) std::filesystem::rename(temporary, path, error);
  return ok && !error;
}

int writeAll(const std::filesystem::path& folder, const std::vector<art::File>& files) {
  for (const art::File& f : files) {
    if (!writeFile(folder / f.name, f.bytes)) {
      std::fprintf(stderr, "zyrn_assetgen: cannot write %s\n", (folder / f.name).c_str());
      return 1;
    }
  }
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: zyrn_assetgen FOLDER\n       zyrn_assetgen --sheet OUT.png FOLDER\n"
               "       zyrn_assetgen --icons FOLDER\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--sheet") == 0)
    return art::contactSheet(argv[3], argv[2]) ? 0 : 1;
  bool desktop = argc == 3 && std::strcmp(argv[1], "--icons") == 0;
  if (!desktop && (argc != 2 || argv[1][0] == '-')) return usage();
  std::filesystem::path folder = argv[desktop ? 2 : 1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "zyrn_assetgen: cannot make %s: %s\n", folder.c_str(),
                 error.message().c_str());
    return 1;
  }
  if (desktop) return writeAll(folder, art::desktopIcons());
  std::vector<art::File> files = art::pictures();
  for (art::File& f : art::icons()) files.push_back(std::move(f));
  files.push_back(
      {"cycle.wav", audio::wavMono16(audio::normalize(audio::cycleStart(), 0.89), audio::kRate)});
  files.push_back(
      {"cycleturn.wav", audio::wavMono16(audio::normalize(audio::cycleTurn(), 0.8), audio::kRate)});
  files.push_back({"cycledead.wav",
                   audio::wavMono16(audio::normalize(audio::cycleCrash(), 0.89), audio::kRate)});
  files.push_back({"quindo-zyrne.s3m", audio::musicModule()});
  return writeAll(folder, files);
}
