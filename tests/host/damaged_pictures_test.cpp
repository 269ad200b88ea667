// Damaged pictures through the real binary: the menu reads its backdrop at every frame, and a
// damaged one is told once in the run, not once a frame.
#include <gtest/gtest.h>

#include <filesystem>

#include "process.h"
#include "support/device_fixture.h"

namespace {

namespace fs = std::filesystem;

TEST(DamagedPictures, EachIsToldOnceInARun) {
  std::string dir = makeTempDir();
  std::string root = dir + "/device";
  fs::copy(ZYRN_TEST_DEVICE_ROOT, root, fs::copy_options::recursive);
  std::string zyrn = root + "/Program Files/Zyrn/";
  fs::resize_file(zyrn + "zyrn.tga", 1000);  // the menu's backdrop, read every frame
  fs::remove(zyrn + "zyrn1.tga");            // the menu's logo
  auto r =
      proc::run({"--headless", "--root", root, "--frames", "300", "--trace", dir + "/t.txt"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  auto err = proc::lines(r.err);
  std::sort(err.begin(), err.end());
  EXPECT_EQ(err, (std::vector<std::string>{
                     "zyrn: picture: \\Program Files\\Zyrn\\zyrn.tga is cut short",
                     "zyrn: picture: \\Program Files\\Zyrn\\zyrn1.tga cannot be opened",
                 }));
}

}  // namespace
