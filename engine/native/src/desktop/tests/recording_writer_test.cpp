// The clip writer with the real libx264, libavformat and libswscale, its
// files read back by ffprobe and ffmpeg: the stream it writes, the crop and
// scale of a larger source, the frame times it refuses, its refusals at
// open, and a steady state that allocates nothing of its own.
#include "qorv_native/recording_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "qorv_testing/counting_allocator.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "support/mp4_probe.h"

namespace recording_writer_test {
namespace {

namespace fs = std::filesystem;
using namespace qorv_native::recording;
using recording_test::Picture;

// The default of 30 fps matches the `i / 30.0` frame times the tests append, and the fixed last
// field is the bitrate that the "no bitrate" case sets to zero by building its settings by hand.
WriterSettings settings_for(const std::string& path, std::uint32_t width, std::uint32_t height,
                            std::uint32_t fps = 30) {
  return WriterSettings{path, width, height, fps, 4'000'000};
}

// The image only points into the picture's pixels, so the picture must stay alive until the append
// call that takes it has returned. Rows are packed without padding: a 640-pixel row is 2560 bytes.
// The `bgra` flag describes the bytes and converts nothing, so it has to match how the picture was
// filled.
SourceImage source_of(const Picture& picture, bool bgra = true) {
  return SourceImage{picture.pixels.data(), picture.width, picture.height, std::size_t{picture.width} * 4u, bgra};
}

// Opens and starts in one step. The checks are EXPECTs because a gtest ASSERT returns without a
// value and so cannot stand in a function that returns a pointer. Callers therefore assert on null
// themselves. A writer whose start failed is still returned, with the failure already recorded
// against the test.
std::unique_ptr<VideoWriter> started_writer(const WriterSettings& settings) {
  std::string error;
  auto writer = open_video_writer(settings, error);
  EXPECT_NE(writer, nullptr) << error;
  if (writer == nullptr) return nullptr;
  EXPECT_TRUE(writer->start(error)) << error;
  return writer;
}

// Slides over the file one byte at a time instead of walking the box structure, so boxes nested
// inside others are found too. Four matching bytes inside compressed data would also count, which
// is why callers check a lower bound and not an exact number. Writing the limit as `i + 4 <= size`
// keeps files under four bytes from wrapping the unsigned subtraction.
std::size_t count_boxes(const std::vector<std::uint8_t>& bytes, const char* type) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (std::equal(type, type + 4, bytes.begin() + static_cast<std::ptrdiff_t>(i))) ++count;
  }
  return count;
}

TEST(RecordingWriter, WritesThreeSecondsOfHighProfileH264InTwoSecondFragments) {
  qorv_testing::ScratchDirectory dir;
  const std::string path = dir / "clip.partial.mp4";
  auto writer = started_writer(settings_for(path, 640, 360));
  ASSERT_NE(writer, nullptr);
  // Source and clip have the same size here, and the swscale path is still the one reported.
  EXPECT_STREQ(writer->fit_name(), "swscale-crop");
  for (std::uint32_t i = 0; i < 90; ++i) {
    const Picture picture = recording_test::gradient_picture(640, 360, i);
    // Times run from 0 to 89/30 = 2.967 s. The 3.0 s expected below also counts the time the last
    // frame is shown, and its tolerance of 0.1 s covers either way of measuring.
    ASSERT_TRUE(writer->append(source_of(picture), CropRect{0, 0, 640, 360}, i / 30.0)) << "frame " << i;
  }
  std::string error;
  ASSERT_TRUE(writer->finish(error)) << error;

  const auto facts = recording_test::probe_clip(path);
  ASSERT_TRUE(facts.read);
  EXPECT_EQ(facts.codec, "h264");
  EXPECT_EQ(facts.profile, "High");
  EXPECT_EQ(facts.pixel_format, "yuv420p");
  EXPECT_EQ(facts.width, 640);
  EXPECT_EQ(facts.height, 360);
  EXPECT_EQ(facts.packets, 90);
  EXPECT_NEAR(facts.duration, 3.0, 0.1);
  // A key frame first and at least every 2 s (60 frames).
  ASSERT_EQ(facts.key_packets.size(), 90u);
  EXPECT_TRUE(facts.key_packets.front());
  // Packets since the last key frame. With keys at packets 0 and 60 the counter peaks at 59 and
  // passes; if the second key came at 61, packet 60 would bring it to 60 and fail.
  std::size_t since_key = 0;
  for (const bool key : facts.key_packets) {
    since_key = key ? 0 : since_key + 1;
    EXPECT_LT(since_key, 60u);
  }
  // Fragmented: an empty movie box, then one fragment per key frame.
  const auto bytes = qorv_testing::read_file(path);
  EXPECT_GE(count_boxes(bytes, "mvex"), 1u);
  EXPECT_GE(count_boxes(bytes, "moof"), 2u);
}

// A source larger than the clip: outside the crop red, inside it blue on
// the left and green on the right (in the picture's own channel order).
Picture framed_picture(std::uint32_t width, std::uint32_t height, const CropRect& crop, bool bgra) {
  Picture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4u)};
  // Green is byte 1 and alpha byte 3 in both orders, so only the red and blue offsets swap.
  const int red = bgra ? 2 : 0;
  const int blue = bgra ? 0 : 2;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = &picture.pixels[(std::size_t{y} * width + x) * 4u];
      const bool inside = x >= crop.x && x < crop.x + crop.width && y >= crop.y && y < crop.y + crop.height;
      // Splits the crop at its own middle, not the picture's. For a crop at x = 160 that is 1280
      // wide the border is column 800, which lands on column 320 of a 640-wide clip. Pixels
      // outside the crop may count as left too, but `inside` is tested with it before either
      // colour is set.
      const bool left = x < crop.x + crop.width / 2;
      pixel[red] = inside ? 0 : 255;
      pixel[1] = inside && !left ? 255 : 0;
      pixel[blue] = inside && left ? 255 : 0;
      pixel[3] = 255;
    }
  }
  return picture;
}

TEST(RecordingWriter, CropsAndScalesTheSourceInEitherChannelOrder) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    CropRect crop;
    bool bgra;
  };
  // The first case needs both an offset and a scale of one half, the second an offset alone, so a
  // fault in either shows separately. The third repeats the first with red and blue swapped in
  // memory: a writer that ignored the flag would turn the blue half red.
  const Case cases[] = {
      {"1600 x 900 cropped to its middle, halved", 1600, 900, CropRect{160, 90, 1280, 720}, true},
      {"800 x 450, a 640 x 360 crop off the corner", 800, 450, CropRect{150, 80, 640, 360}, true},
      {"red first", 1600, 900, CropRect{160, 90, 1280, 720}, false},
  };
  for (const Case& c : cases) {
    qorv_testing::ScratchDirectory dir;
    const std::string path = dir / "crop.mp4";
    auto writer = started_writer(settings_for(path, 640, 360));
    ASSERT_NE(writer, nullptr) << c.name;
    const Picture picture = framed_picture(c.width, c.height, c.crop, c.bgra);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(writer->append(source_of(picture, c.bgra), c.crop, i / 30.0)) << c.name;
    }
    std::string error;
    ASSERT_TRUE(writer->finish(error)) << c.name << ": " << error;

    const auto rgb = recording_test::first_picture_rgb(path);
    ASSERT_EQ(rgb.size(), 640u * 360u * 3u) << c.name;
    // Three bytes per pixel and no row padding, as the size check above has just established;
    // without that check a short read would index past the end.
    const auto at = [&](int x, int y) { return &rgb[(static_cast<std::size_t>(y) * 640u + x) * 3u]; };
    // Near every edge of the clip: only the crop's colours, no red of the
    // frame around it.
    const int points[][2] = {{6, 6}, {6, 353}, {313, 180}, {326, 180}, {633, 6}, {633, 353}, {160, 6}, {480, 353}};
    for (const auto& p : points) {
      const std::uint8_t* pixel = at(p[0], p[1]);
      const bool left = p[0] < 320;
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(p[0]) + "," + std::to_string(p[1]));
      EXPECT_LT(pixel[0], 60);
      // Blue is expected on the left and green on the right. The wide limits of 60 and 190 leave
      // room for lossy coding, yet red from outside the crop would break the first check.
      EXPECT_GT(left ? pixel[2] : pixel[1], 190);
      EXPECT_LT(left ? pixel[1] : pixel[2], 60);
    }
  }
}

TEST(RecordingWriter, ColoursReadBackAsTheyWereDrawn) {
  // Four blocks side by side, as red, green, blue.
  const std::uint8_t colours[4][3] = {{200, 120, 40}, {40, 160, 220}, {128, 128, 128}, {230, 60, 150}};
  Picture picture{640, 360, std::vector<std::uint8_t>(640u * 360u * 4u)};
  for (std::uint32_t y = 0; y < 360; ++y) {
    for (std::uint32_t x = 0; x < 640; ++x) {
      // Each block is 160 columns wide, so x = 159 still picks colour 0 and x = 160 picks colour
      // 1.
      const std::uint8_t* colour = colours[x / 160];
      std::uint8_t* pixel = &picture.pixels[(std::size_t{y} * 640 + x) * 4u];
      // The colour table is red first, but `source_of` declares the picture blue first by default,
      // so the channels are stored in reverse.
      pixel[0] = colour[2];
      pixel[1] = colour[1];
      pixel[2] = colour[0];
      pixel[3] = 255;
    }
  }
  qorv_testing::ScratchDirectory dir;
  const std::string path = dir / "colours.mp4";
  auto writer = started_writer(settings_for(path, 640, 360));
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->append(source_of(picture), CropRect{0, 0, 640, 360}, 0.0));
  std::string error;
  ASSERT_TRUE(writer->finish(error)) << error;
  const auto rgb = recording_test::first_picture_rgb(path);
  ASSERT_EQ(rgb.size(), 640u * 360u * 3u);
  for (int block = 0; block < 4; ++block) {
    // Samples the centre of each block, away from blending at the borders: block 2 is read at row
    // 180, column 2 * 160 + 80 = 400.
    const std::uint8_t* pixel = &rgb[(180u * 640u + static_cast<std::size_t>(block) * 160u + 80u) * 3u];
    for (int channel = 0; channel < 3; ++channel) {
      // Six levels allow for rounding and compression. A mismatched colour matrix or range between
      // writing and reading would shift these colours further.
      EXPECT_NEAR(pixel[channel], colours[block][channel], 6) << "block " << block << " channel " << channel;
    }
  }
}

TEST(RecordingWriter, TakesOnlyFramesThatAdvanceAndFitTheirSource) {
  qorv_testing::ScratchDirectory dir;
  const std::string path = dir / "times.mp4";
  const Picture picture = recording_test::gradient_picture(640, 360, 0);
  const CropRect whole{0, 0, 640, 360};
  {
    // A separate writer on its own file, so that the calls made out of order cannot disturb the
    // one used for the table below.
    std::string error;
    auto unstarted = open_video_writer(settings_for(dir / "unstarted.mp4", 640, 360), error);
    ASSERT_NE(unstarted, nullptr) << error;
    EXPECT_FALSE(unstarted->append(source_of(picture), whole, 0.0)) << "before start";
    EXPECT_FALSE(unstarted->finish(error)) << "finish before start";
    EXPECT_FALSE(error.empty());
  }
  auto writer = started_writer(settings_for(path, 640, 360));
  ASSERT_NE(writer, nullptr);
  struct Case {
    const char* name;
    SourceImage image;
    CropRect crop;
    double seconds;
    bool taken;
  };
  const SourceImage image = source_of(picture);
  // Each broken image is a copy of the good one with a single field changed, so a refusal can only
  // come from that field.
  SourceImage no_pixels = image;
  no_pixels.pixels = nullptr;
  SourceImage short_rows = image;
  // One pixel short: 2556 bytes for a row that needs 2560.
  short_rows.row_bytes = 640u * 4u - 4u;
  // The cases share one writer and must keep their order, since each time is judged against the
  // last frame taken. The shape cases all use 2.0 s, later than the 1.033 s taken before them, so
  // time is not what refuses them. The last case is taken at the same 2.0 s, which shows that a
  // refused frame does not move the writer's clock.
  const Case cases[] = {
      {"the first at 1 s", image, whole, 1.0, true},
      {"the same time again", image, whole, 1.0, false},
      {"earlier", image, whole, 0.5, false},
      {"5 microseconds later: the same tick of the clock", image, whole, 1.0 + 0.000005, false},
      {"a frame later", image, whole, 1.0 + 1.0 / 30.0, true},
      {"negative", image, whole, -1.0, false},
      {"not a number", image, whole, std::numeric_limits<double>::quiet_NaN(), false},
      {"infinite", image, whole, std::numeric_limits<double>::infinity(), false},
      {"no pixels", no_pixels, whole, 2.0, false},
      {"rows shorter than the width", short_rows, whole, 2.0, false},
      {"crop past the right edge", image, CropRect{2, 0, 640, 360}, 2.0, false},
      {"crop past the bottom edge", image, CropRect{0, 0, 640, 362}, 2.0, false},
      {"crop under 2 x 2", image, CropRect{0, 0, 0, 0}, 2.0, false},
      {"a smaller crop, scaled up", image, CropRect{100, 50, 320, 180}, 2.0, true},
  };
  int taken = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(writer->append(c.image, c.crop, c.seconds), c.taken) << c.name;
    taken += c.taken ? 1 : 0;
  }
  std::string error;
  ASSERT_TRUE(writer->finish(error)) << error;
  EXPECT_FALSE(writer->append(image, whole, 3.0)) << "after finish";
  EXPECT_FALSE(writer->finish(error)) << "finished twice";
  // Three cases are marked as taken, and the file must hold exactly that many packets: refused
  // frames leave nothing behind, and neither does the append after finish.
  EXPECT_EQ(recording_test::probe_clip(path).packets, taken);
}

TEST(RecordingWriter, RefusesWhatItCannotWriteAndLeavesNoFile) {
  qorv_testing::ScratchDirectory dir;
  // An ordinary file used as a folder in a path makes the system answer "Not a directory" instead
  // of "No such file".
  qorv_testing::write_text(dir.path() / "a-file", "x");
  const std::string encoder = "The hardware video encoder rejected this recording preset.";
  struct Case {
    const char* name;
    WriterSettings settings;
    std::string error;
  };
  const Case cases[] = {
      {"a missing folder", settings_for(dir / "missing/clip.mp4", 640, 360),
       "Cannot create MP4 writer: No such file or directory"},
      {"a file for a folder", settings_for(dir / "a-file/clip.mp4", 640, 360),
       "Cannot create MP4 writer: Not a directory"},
      {"an odd width", settings_for(dir / "odd.mp4", 641, 360), encoder},
      {"a height under 2", settings_for(dir / "flat.mp4", 640, 0), encoder},
      {"45 frames a second", settings_for(dir / "fps.mp4", 640, 360, 45), encoder},
      {"no bitrate", WriterSettings{dir / "rate.mp4", 640, 360, 30, 0}, encoder},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(open_video_writer(c.settings, error), nullptr) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    // Settings refusals have to leave nothing either, although their folder exists and could have
    // taken the file.
    EXPECT_FALSE(fs::exists(c.settings.path)) << c.name;
  }
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "a-file"));
}

TEST(RecordingWriter, AFileThatCannotTakeTheHeaderFailsTheStart) {
  // Linux's /dev/full can be opened, but every write to it fails for lack of space. Opening the
  // writer therefore succeeds and the error appears only when `start` writes the header.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string error;
  auto writer = open_video_writer(settings_for("/dev/full", 640, 360), error);
  ASSERT_NE(writer, nullptr) << error;
  EXPECT_FALSE(writer->start(error));
  EXPECT_EQ(error, "No space left on device");
  // Refused settings on a path that existed before: it stays.
  EXPECT_EQ(open_video_writer(settings_for("/dev/full", 641, 360), error), nullptr);
  EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST(RecordingWriter, CancelKeepsTheFragmentsAlreadyWritten) {
  qorv_testing::ScratchDirectory dir;
  const std::string path = dir / "cut.partial.mp4";
  auto writer = started_writer(settings_for(path, 640, 360));
  ASSERT_NE(writer, nullptr);
  // 3 s: the key frame at 2 s closes the first fragment.
  for (std::uint32_t i = 0; i < 90; ++i) {
    const Picture picture = recording_test::gradient_picture(640, 360, i);
    ASSERT_TRUE(writer->append(source_of(picture), CropRect{0, 0, 640, 360}, i / 30.0));
  }
  writer->cancel();
  // The temporary picture lives until the end of the whole expression, so the borrowed pixels are
  // still valid during the call. The time of 4.0 s is later than every earlier frame, so the
  // refusal comes from the cancel.
  EXPECT_FALSE(writer->append(source_of(recording_test::gradient_picture(640, 360, 0)), CropRect{0, 0, 640, 360}, 4.0));
  const auto facts = recording_test::probe_clip(path);
  ASSERT_TRUE(facts.read);
  EXPECT_EQ(facts.codec, "h264");
  // Frames 0 to 59 are in the closed fragment. The 30 after the key frame belong to one that was
  // never completed, so finding all 90 would mean that cancel had finished the clip.
  EXPECT_GE(facts.packets, 60);
  EXPECT_LT(facts.packets, 90);
}

TEST(RecordingWriter, SteadyFramesAllocateNothingOfTheWriters) {
  qorv_testing::ScratchDirectory dir;
  auto writer = started_writer(settings_for(dir / "steady.mp4", 640, 360));
  ASSERT_NE(writer, nullptr);
  // Picture and crop are made once, outside the counted loop, so their memory is not charged to
  // the writer. The source is larger than the clip, which keeps the cropping at work on every
  // frame.
  const Picture picture = recording_test::gradient_picture(800, 450, 0);
  const CropRect crop{80, 44, 640, 360};
  std::uint32_t frame = 0;
  // Ten frames of warm-up let buffers that are created on first use settle. The 60 frames after
  // them must then leave the allocation count exactly where it was.
  for (; frame < 10; ++frame) ASSERT_TRUE(writer->append(source_of(picture), crop, frame / 30.0));
  const auto before = qorv_testing::allocation_count();
  for (; frame < 70; ++frame) ASSERT_TRUE(writer->append(source_of(picture), crop, frame / 30.0));
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  std::string error;
  EXPECT_TRUE(writer->finish(error)) << error;
}

}  // namespace
}  // namespace recording_writer_test
