// The picture: tiny meshes drawn and judged by what a few pixels show, the
// program's PNG read back, and the refusals.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "export/mesh_writers.h"
#include "export/render.h"
#include "test_util.h"

namespace tavrelon {
namespace {

namespace fs = std::filesystem;

enum class Seen { Background, Front, Back, Edge };

// Front faces are shades of a warm grey, back faces of red.
Seen Classify(const Rgb& c) {
  if (c == kBackground) return Seen::Background;
  if (c == kEdgeColor) return Seen::Edge;
  return c.r > 2 * c.g ? Seen::Back : Seen::Front;
}

// The unit cube's six faces, turning counter-clockwise seen from outside;
// `skip` leaves one out (0 to 5: -x, +x, -y, +y, -z, +z), -1 none.
ExportedMesh Cube(int skip = -1) {
  ExportedMesh mesh;
  for (int v = 0; v < 8; ++v) mesh.Positions.push_back({float(v & 1), float(v >> 1 & 1), float(v >> 2 & 1)});
  const int32_t quads[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
  for (int f = 0; f < 6; ++f) {
    if (f == skip) continue;
    const int32_t* q = quads[f];
    mesh.Corners.insert(mesh.Corners.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
  }
  return mesh;
}

RenderOptions Options(View view, int width = 100, int height = 80, bool wireframe = false) {
  return RenderOptions{.Width = width, .Height = height, .Direction = view, .Wireframe = wireframe};
}

TEST(Picture, FramesTheMeshAndShowsWhichSideFacesTheCamera) {
  // Front view of the cube: a square of 72 pixels (90% of the height)
  // centred on the 100x80 image, every pixel of it one flat shade.
  const Image front = RenderMesh(Cube(), Options(View::Front));
  ASSERT_EQ(front.Pixels.size(), 3u * 100 * 80);
  const Rgb face = front.At(50, 40);
  EXPECT_EQ(Classify(face), Seen::Front);
  for (auto [x, y] : {std::pair{15, 5}, {84, 5}, {15, 74}, {84, 74}}) EXPECT_EQ(front.At(x, y), face) << x << "," << y;
  for (auto [x, y] : {std::pair{12, 40}, {87, 40}, {50, 2}, {50, 77}, {0, 0}, {99, 79}}) {
    EXPECT_EQ(Classify(front.At(x, y)), Seen::Background) << x << "," << y;
  }

  // Without its +z face the cube is open towards the camera: through the
  // hole the inside shows, faces seen from behind.
  const Image open = RenderMesh(Cube(5), Options(View::Front));
  EXPECT_EQ(Classify(open.At(50, 40)), Seen::Back);
  // Turned inside out, it shows its back faces from every side.
  ExportedMesh flipped = Cube();
  for (size_t t = 0; t < flipped.Corners.size(); t += 3) std::swap(flipped.Corners[t + 1], flipped.Corners[t + 2]);
  for (View view : {View::Front, View::Back, View::Left, View::Right, View::Top, View::Bottom, View::Iso}) {
    EXPECT_EQ(Classify(RenderMesh(flipped, Options(view)).At(50, 40)), Seen::Back) << int(view);
    EXPECT_EQ(Classify(RenderMesh(Cube(), Options(view)).At(50, 40)), Seen::Front) << int(view);
  }
}

TEST(Picture, ViewsShowTheFacesTheyFace) {
  // From the corner (1,1,1): +y on top, +z to the lower left, +x to the
  // lower right, three faces in three shades.
  const Image iso = RenderMesh(Cube(), Options(View::Iso, 120, 120));
  const Rgb top = iso.At(60, 30), left = iso.At(35, 75), right = iso.At(85, 75);
  for (const Rgb& c : {top, left, right}) EXPECT_EQ(Classify(c), Seen::Front);
  EXPECT_EQ(std::set<int>({top.r, left.r, right.r}).size(), 3u);
  // Each of those faces is where the view puts it: without it, the inside
  // shows there and only there.
  for (const auto& [face, x, y] : {std::tuple{3, 60, 30}, {5, 35, 75}, {1, 85, 75}}) {
    const Image open = RenderMesh(Cube(face), Options(View::Iso, 120, 120));
    for (auto [px, py] : {std::pair{60, 30}, {35, 75}, {85, 75}}) {
      EXPECT_EQ(Classify(open.At(px, py)), px == x && py == y ? Seen::Back : Seen::Front) << face << ": " << px;
    }
  }
  // Top and bottom views keep +x to the right: a triangle of the y = 0
  // plane over the +x side of the square, facing -y, covers the right side.
  ExportedMesh half;
  half.Positions = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}};
  half.Corners = {0, 1, 2};
  for (View view : {View::Top, View::Bottom}) {
    const Image image = RenderMesh(half, Options(view, 100, 100));
    EXPECT_EQ(Classify(image.At(85, 50)), view == View::Bottom ? Seen::Front : Seen::Back) << int(view);
    EXPECT_EQ(Classify(image.At(15, 50)), Seen::Background) << int(view);
  }
}

TEST(Picture, WireframeDrawsTheEdgesOfWhatIsSeen) {
  const Image plain = RenderMesh(Cube(), Options(View::Front));
  const Image wire = RenderMesh(Cube(), Options(View::Front, 100, 80, true));
  // The front face's diagonal runs through the centre of pixel (49, 40), its
  // left side at x = 14; away from the edges the face keeps its shade, and
  // no pixel outside the square changes.
  EXPECT_EQ(Classify(plain.At(49, 40)), Seen::Front);
  EXPECT_EQ(Classify(wire.At(49, 40)), Seen::Edge);
  EXPECT_EQ(Classify(wire.At(14, 40)), Seen::Edge);
  EXPECT_EQ(wire.At(70, 20), plain.At(70, 20));
  EXPECT_EQ(wire.At(16, 40), plain.At(16, 40));
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 100; ++x) {
      if (Classify(plain.At(x, y)) == Seen::Background) ASSERT_EQ(wire.At(x, y), plain.At(x, y)) << x << "," << y;
    }
  }
}

TEST(Picture, EdgeCasesDrawWithoutFault) {
  // No triangle, all triangles on one point, a sliver, a triangle far
  // larger than the rest: each gives a picture.
  ExportedMesh point;
  point.Positions = {{1, 2, 3}};
  point.Corners = {0, 0, 0};
  ExportedMesh sliver = Cube();
  sliver.Positions.push_back({0.5f, 0.5f, 1e-30f});
  sliver.Corners.insert(sliver.Corners.end(), {0, 1, 8});
  for (const ExportedMesh& mesh : {ExportedMesh{}, point, sliver}) {
    const Image image = RenderMesh(mesh, Options(View::Iso, 16, 8192));
    EXPECT_EQ(image.Pixels.size(), 3u * 16 * 8192);
  }
  EXPECT_EQ(Classify(RenderMesh(ExportedMesh{}, Options(View::Iso)).At(50, 40)), Seen::Background);
}

TEST(Picture, Refusals) {
  const auto refusal = [](const ExportedMesh& mesh, const RenderOptions& options) -> std::string {
    try {
      RenderMesh(mesh, options);
    } catch (const Failure& error) {
      return ExportMessage(error.What);
    }
    return "(drawn)";
  };
  EXPECT_EQ(refusal(Cube(), Options(View::Iso, 15, 100)), "a picture's sides must lie in 16 to 8192 pixels");
  EXPECT_EQ(refusal(Cube(), Options(View::Iso, 100, 8193)), "a picture's sides must lie in 16 to 8192 pixels");
  ExportedMesh many;
  many.Positions = {{0, 0, 0}};
  many.Corners.assign(3 * (kMaxWireframeTriangles + 1), 0);
  EXPECT_EQ(refusal(many, Options(View::Iso, 16, 16, true)),
            "--wireframe draws at most 200000 triangles; the mesh has 200001");
  many.Corners.resize(3 * kMaxWireframeTriangles);
  EXPECT_EQ(refusal(many, Options(View::Iso, 16, 16, true)), "(drawn)");
}

// A closed surface turned outwards shows no face from behind, from any
// side: no crack between triangles lets the far side through, and outlines,
// where front and back faces meet at equal depth, stay front.
TEST(Picture, ClosedSurfacesHaveNoCracks) {
  const fs::path dir = testing::MakeTempDir();
  for (const char* example : {"sphere", "torus", "genus3"}) {
    const fs::path decoded = dir / (std::string(example) + ".txt");
    ASSERT_EQ(testing::Run(TAVRELON_EXE,
                           {std::string(TAVRELON_SOURCE_DIR) + "/examples/" + example, decoded.string(), "ASKII"})
                  .status,
              0);
    const ExportedMesh mesh = ParseDecodedMesh(testing::ReadFile(decoded));
    for (View view : {View::Front, View::Back, View::Left, View::Right, View::Top, View::Bottom, View::Iso}) {
      const Image image = RenderMesh(mesh, Options(view, 331, 217));
      int64_t front = 0, back = 0;
      for (int y = 0; y < image.Height; ++y) {
        for (int x = 0; x < image.Width; ++x) {
          const Seen seen = Classify(image.At(x, y));
          front += seen == Seen::Front;
          back += seen == Seen::Back;
        }
      }
      EXPECT_GT(front, 331 * 217 / 10) << example << " " << int(view);
      EXPECT_EQ(back, 0) << example << " " << int(view);
    }
  }
  fs::remove_all(dir);
}

// The program's PNG, decoded by libpng: its size and what a few pixels show.
Image ReadPng(const fs::path& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  Image image;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    ADD_FAILURE() << path << ": " << png.message;
    return image;
  }
  png.format = PNG_FORMAT_RGB;
  image.Width = static_cast<int>(png.width);
  image.Height = static_cast<int>(png.height);
  image.Pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.Pixels.data(), 0, nullptr)) ADD_FAILURE() << png.message;
  return image;
}

class PictureProgram : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The tetrahedron with corners at the origin and on the three axes, as
// tavrelon writes it.
constexpr const char* kTetra =
    "4\n0 10\n2 7\n1 3\n3 2\n2 6\n0 11\n1 4\n3 1\n0 9\n2 8\n3 0\n1 5\n4\n"
    "0.000000 0.000000 0.000000\n1.000000 0.000000 0.000000\n0.000000 1.000000 0.000000\n0.000000 0.000000 1.000000\n";

TEST_F(PictureProgram, WritesThePictureItWasAskedFor) {
  testing::WriteFile(dir_ / "tetra.txt", kTetra);
  const std::string png = (dir_ / "tetra.PNG").string();
  const auto run =
      testing::Run(TAVRELON_EXPORT_EXE, {"--size", "64x48", "--view", "front", (dir_ / "tetra.txt").string(), png});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out, png + ": 4 triangles drawn, 64x48, front view\n");
  const Image image = ReadPng(png);
  ASSERT_EQ(image.Width, 64);
  ASSERT_EQ(image.Height, 48);
  // Seen along -z the tetrahedron is the right triangle of the x and y axes:
  // its right angle at the lower left, its hypotenuse rising to the right.
  EXPECT_EQ(Classify(image.At(14, 42)), Seen::Front);
  EXPECT_EQ(Classify(image.At(14, 8)), Seen::Front);
  EXPECT_EQ(Classify(image.At(48, 42)), Seen::Front);
  EXPECT_EQ(Classify(image.At(48, 8)), Seen::Background);
  EXPECT_EQ(Classify(image.At(5, 24)), Seen::Background);
  EXPECT_EQ(Classify(image.At(32, 1)), Seen::Background);

  // The defaults: 800x600 from the corner.
  const auto defaults = testing::Run(TAVRELON_EXPORT_EXE, {(dir_ / "tetra.txt").string(), png});
  EXPECT_EQ(defaults.out, png + ": 4 triangles drawn, 800x600, iso view\n");
  EXPECT_EQ(ReadPng(png).Width, 800);
}

TEST_F(PictureProgram, RefusesPictureOptionsItCannotUse) {
  testing::WriteFile(dir_ / "tetra.txt", kTetra);
  const std::string in = (dir_ / "tetra.txt").string();
  const std::string png = (dir_ / "out.png").string();
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--size", "15x600", in, png}, "--size: expected WxH with sides from 16 to 8192, got '15x600'"},
      {{"--size", "800x8193", in, png}, "--size: expected WxH with sides from 16 to 8192, got '800x8193'"},
      {{"--size", "800", in, png}, "--size: expected WxH with sides from 16 to 8192, got '800'"},
      {{"--size", "800x600x2", in, png}, "--size: expected WxH with sides from 16 to 8192, got '800x600x2'"},
      {{"--size", "x600", in, png}, "--size: expected WxH with sides from 16 to 8192, got 'x600'"},
      {{"--view", "diagonal", in, png}, "--view: diagonal not in {front,back,left,right,top,bottom,iso}"},
      {{"--view", "top", in, (dir_ / "out.obj").string()}, "--view applies to a .png picture only"},
      {{"--size", "800x600", in, (dir_ / "out.glb").string()}, "--size applies to a .png picture only"},
      {{"--wireframe", in, (dir_ / "out.stl").string()}, "--wireframe applies to a .png picture only"},
      {{"--bogus", in, png}, "unknown option --bogus"},
      {{in, png, "extra"}, "unexpected argument extra"},
  };
  for (const auto& k : cases) {
    const auto run = testing::Run(TAVRELON_EXPORT_EXE, k.args, 0, 2);
    EXPECT_EQ(run.status, 1) << k.message;
    EXPECT_EQ(run.out, "tavrelon-export: " + k.message + " (see --help)\n");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // nothing written
}

// Both companion programs: --version on standard output, an unknown option
// in one line on standard error.
TEST(CompanionPrograms, VersionAndUnknownOptions) {
  std::vector<std::pair<std::string, std::string>> programs{{"tavrelon-export", TAVRELON_EXPORT_EXE}};
#ifdef TAVRELON_ENCODE_EXE
  programs.emplace_back("tavrelon-encode", TAVRELON_ENCODE_EXE);
#endif
  for (const auto& [name, exe] : programs) {
    const auto version = testing::Run(exe, {"--version"});
    EXPECT_EQ(version.status, 0) << name;
    EXPECT_EQ(version.out, name + " " TAVRELON_VERSION "\n");
    const auto unknown = testing::Run(exe, {"--frobnicate", "a", "b"}, 0, 2);
    EXPECT_EQ(unknown.status, 1) << name;
    EXPECT_EQ(unknown.out, name + ": unknown option --frobnicate (see --help)\n");
  }
}

}  // namespace
}  // namespace tavrelon
