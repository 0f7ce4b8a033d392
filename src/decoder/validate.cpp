// The rules a corner table keeps, checked in one place.
#include <string>

#include "tavrelon/tavrelon.h"

namespace tavrelon {

namespace {

std::string CornerAt(int64_t c) { return "corner " + std::to_string(c) + " (line " + std::to_string(c + 2) + ")"; }

// The default case also names values that are no marker as unset, so callers pass only -3 to -1.
const char* MarkerName(int32_t marker) {
  switch (marker) {
    case BORDER_FREE: return "border marker -1";
    case BORDER_TO_ZIP: return "zip marker -2";
    default: return "unset marker -3";
  }
}

// A negative `corner` means the fault belongs to the whole table, and Line is then -1.
Status Broken(int64_t corner, std::string reason) {
  Status status = Status::Of(ErrorCode::InvalidConnectivity);
  status.Line = corner >= 0 ? corner + 2 : -1;
  status.Reason = std::move(reason);
  return status;
}

}  // namespace

// True only when all three corners of triangle `t` are unset; one unset corner among set ones does
// not count. It reads entries 3t to 3t + 2 unchecked, so `t` must lie inside the table.
bool IsUnreached(const CornerTable& table, int64_t t) {
  const int32_t* o = table.Opposites.data() + 3 * t;
  return o[0] == CORNER_UNSET && o[1] == CORNER_UNSET && o[2] == CORNER_UNSET;
}

// Returns the first broken rule found, or a default Status. Every vertex id is checked before any
// opposite, so a bad vertex near the end is reported ahead of a bad opposite at corner 0. An empty
// table passes.
Status ValidateCornerTable(const CornerTable& table, const ValidationOptions& options) {
  const int64_t corners = static_cast<int64_t>(table.Vertices.size());
  const int64_t vertices = static_cast<int64_t>(table.Positions.size());
  if (corners % 3 != 0 || table.Opposites.size() != table.Vertices.size()) {
    return Broken(-1, "the tables do not hold three corners per triangle");
  }
  // This bound also keeps the narrowing of `c` to int32_t below from losing bits.
  if (corners / 3 > kMaxTriangles) return Broken(-1, "more triangles than 32-bit corner numbers allow");
  const int32_t* vertex = table.Vertices.data();
  const int32_t* opposite = table.Opposites.data();
  for (int64_t c = 0; c < corners; ++c) {
    const int32_t v = vertex[c];
    if (v < 0 || v >= vertices) {
      return Broken(c, CornerAt(c) + ": vertex " + std::to_string(v) + " is out of range (" + std::to_string(vertices) +
                           " vertices)");
    }
  }
  for (int64_t c = 0; c < corners; ++c) {
    if (IsUnreached(table, c / 3)) {
      if (!options.AllowUnreached) return Broken(c, CornerAt(c) + " lies in a triangle the decoding never reached");
      // `c` is the triangle's first corner here, so 2 plus the loop's own step lands on the next
      // triangle: 6 becomes 8, then 9.
      c += 2;
      continue;
    }
    const int32_t o = opposite[c];
    if (o >= CORNER_UNSET && o < 0) {
      // AllowBorders admits both border markers. An unset corner in a triangle that is otherwise
      // reached fails whatever the options say.
      if (options.AllowBorders && o != CORNER_UNSET) continue;
      return Broken(c, CornerAt(c) + " has no opposite (" + MarkerName(o) + ")");
    }
    if (o < 0) return Broken(c, CornerAt(c) + ": opposite " + std::to_string(o) + " is neither a corner nor a marker");
    // Must come before the tests below, which use `o` as an index into the tables.
    if (o >= corners) {
      return Broken(c, CornerAt(c) + ": opposite " + std::to_string(o) + " is out of range (" +
                           std::to_string(corners) + " corners)");
    }
    if (o / 3 == c / 3) return Broken(c, CornerAt(c) + ": opposite " + std::to_string(o) + " lies in its own triangle");
    if (IsUnreached(table, o / 3)) {
      return Broken(c, CornerAt(c) + ": opposite " + std::to_string(o) + " lies in an unreached triangle");
    }
    const int32_t back = opposite[o];
    // Gluing has to be mutual. If two corners name the same opposite, it can point back to only
    // one of them, and the other fails here.
    if (back != c) {
      return Broken(c, CornerAt(c) + ": opposite " + std::to_string(o) + " does not point back (its opposite is " +
                           std::to_string(back) + ")");
    }
    // The two triangles run along their shared edge in opposite directions.
    const int32_t a = vertex[NextCorner(static_cast<int32_t>(c))], b = vertex[PrevCorner(static_cast<int32_t>(c))];
    // Hence the swapped Prev and Next: an edge with 5 after `c` and 7 before it needs 5 before `o`
    // and 7 after it.
    const int32_t oa = vertex[PrevCorner(o)], ob = vertex[NextCorner(o)];
    if (a != oa || b != ob) {
      return Broken(c, CornerAt(c) + " and its opposite " + std::to_string(o) + " disagree on their edge (" +
                           std::to_string(a) + "-" + std::to_string(b) + " against " + std::to_string(oa) + "-" +
                           std::to_string(ob) + ")");
    }
  }
  return Status{};
}

// The result views into `status.Path`, so it must not outlive `status`. A path without a slash is
// returned whole.
std::string_view FileNameOf(const Status& status) {
  const std::string_view path = status.Path;
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string Describe(const Status& status) {
  // The three inputs by their words: "clers", "vertices", "handles".
  const std::string_view name = FileNameOf(status);
  // Only a .txt ending is dropped: "in/clers.txt" gives "clers", while other endings stay in the
  // message.
  const std::string input(name.substr(0, name.size() >= 4 && name.ends_with(".txt") ? name.size() - 4 : name.size()));
  auto withFile = [&](const std::string& what) {
    std::string text = what;
    if (!status.Path.empty()) text += " " + status.Path;
    if (!status.Reason.empty()) text += " (" + status.Reason + ")";
    return text;
  };
  switch (status.Code) {
    case ErrorCode::None: return "ok";
    case ErrorCode::CannotOpenInput: return withFile("cannot open the " + input + " file");
    case ErrorCode::CannotOpenOutput: return withFile("cannot open the output file");
    case ErrorCode::WriteFailed: return withFile("cannot write");
    case ErrorCode::UnsupportedMeshType: return "the mesh type is neither MANIFOLD nor TPATCH";
    case ErrorCode::NotEnoughVertices:
      return "not enough vertices: " + std::to_string(status.Present) + " held, " + std::to_string(status.Needed) +
             " needed";
    case ErrorCode::NotEnoughClers: return "the symbols end before the mesh does";
    case ErrorCode::TooManyTriangles: return "more triangles than 32-bit corner numbers allow";
    case ErrorCode::InvalidHandleCorner: return "a handle pair names a corner outside the table";
    // A reason made by Broken for a corner already names its line, so Line is not added again.
    case ErrorCode::InvalidConnectivity:
      return status.Reason.empty() ? "the handle pairs make the connectivity inconsistent" : status.Reason;
    case ErrorCode::NotEnoughMemory: return "not enough memory";
    case ErrorCode::InvalidMeshFile:
      // Line wins over Offset when both are set, and 0 counts as a position for either.
      if (status.Line >= 0) return "line " + std::to_string(status.Line) + ": " + status.Reason;
      if (status.Offset >= 0) return "byte " + std::to_string(status.Offset) + ": " + status.Reason;
      return status.Reason;
    case ErrorCode::InvalidFile: {
      // The one-file form, or its bytes in memory (no name).
      const bool tvr = name.empty() || name.ends_with(".tvr");
      std::string text = tvr ? "invalid .tvr file" : "invalid binary " + input + " file";
      if (status.Offset >= 0) text += " at byte " + std::to_string(status.Offset);
      if (!status.Reason.empty()) text += ": " + status.Reason;
      return text;
    }
    case ErrorCode::DifferentEncodings:
      return "the three files do not belong to one encoding" + (status.Reason.empty() ? "" : ": " + status.Reason);
    case ErrorCode::InvalidText: {
      std::string text = status.Path;
      if (status.Line > 0) text += (text.empty() ? "line " : ": line ") + std::to_string(status.Line);
      return text + (text.empty() ? "" : ": ") + status.Reason;
    }
    case ErrorCode::UnsupportedMesh:
    case ErrorCode::InvalidArgument:
    case ErrorCode::DecodedDiffers: return status.Reason;
  }
  // Reached only by a code that no case above handles.
  return "unknown failure";
}

}  // namespace tavrelon
