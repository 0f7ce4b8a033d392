// Tavrelon beside the codecs users would pick instead, on the same triangles
// and positions: meshoptimizer's index and vertex codecs (after its vertex
// cache and fetch optimisations, then zstd -19, as its documentation advises)
// and OpenCTM (MG1 lossless, MG2 on a 12-bit grid). Comparison points only:
// nothing of Tavrelon's links either. Built by bench/peers.
//
//   tavrelon_peers FILE...   (closed meshes; others are listed and skipped)
//
// One row per mesh: triangles; lossless bytes (Tavrelon's three files,
// meshoptimizer + zstd, OpenCTM MG1); 12-bit bytes (Tavrelon --quantize 12,
// meshoptimizer on 16-bit integers of the same grid + zstd, OpenCTM MG2 with
// the step of the largest axis's 12-bit grid); connectivity bits a triangle
// (Tavrelon's clers and handles files against meshoptimizer's index codec +
// zstd); and each one's decode speed in million triangles a second (best of
// repeated decodes from memory, one thread, positions included).
#include <meshoptimizer.h>
#include <openctm.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tavrelon/encoder.h"

namespace {

using namespace tavrelon;
using Clock = std::chrono::steady_clock;

// Best time of `run` over repeats filling at least a fifth of a second.
double BestSeconds(const std::function<void()>& run) {
  double best = 1e30, total = 0;
  for (int i = 0; i < 200 && (i < 3 || total < 0.2); ++i) {
    const auto t0 = Clock::now();
    run();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    best = std::min(best, s);
    total += s;
  }
  return best;
}

std::vector<uint8_t> Zstd(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(ZSTD_compressBound(in.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 19));
  return out;
}

void Unzstd(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  const size_t n = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
  if (ZSTD_isError(n)) std::abort();
}

struct Mesh {
  std::vector<uint32_t> indices;
  std::vector<float> positions;  // x y z per vertex
  size_t Vertices() const { return positions.size() / 3; }
};

// meshoptimizer: bytes of the index and vertex streams after zstd, and the
// decode time (zstd, then meshoptimizer's decoders).
struct MeshoptResult {
  size_t indexBytes = 0, vertexBytes = 0;
  double seconds = 0;
};

MeshoptResult Meshopt(const Mesh& in, bool quantized) {
  Mesh m = in;
  meshopt_optimizeVertexCache(m.indices.data(), m.indices.data(), m.indices.size(), m.Vertices());
  // Vertices as the codec takes them: 12 bytes of floats, or four 16-bit
  // integers (the codec wants a multiple of 4 bytes).
  const size_t stride = quantized ? 8 : 12;
  std::vector<uint8_t> vertices(m.Vertices() * stride);
  if (quantized) {
    float lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = hi[a] = m.positions[a];
      for (size_t v = 0; v < m.Vertices(); ++v) {
        lo[a] = std::min(lo[a], m.positions[3 * v + a]);
        hi[a] = std::max(hi[a], m.positions[3 * v + a]);
      }
    }
    for (size_t v = 0; v < m.Vertices(); ++v) {
      uint16_t q[4] = {0, 0, 0, 0};
      for (int a = 0; a < 3; ++a) {
        const double extent = static_cast<double>(hi[a]) - lo[a];
        q[a] = extent > 0 ? static_cast<uint16_t>(std::lround((m.positions[3 * v + a] - lo[a]) / extent * 4095)) : 0;
      }
      std::memcpy(&vertices[v * stride], q, stride);
    }
  } else {
    std::memcpy(vertices.data(), m.positions.data(), vertices.size());
  }
  std::vector<uint8_t> fetched(vertices.size());
  const size_t kept = meshopt_optimizeVertexFetch(fetched.data(), m.indices.data(), m.indices.size(), vertices.data(),
                                                  m.Vertices(), stride);
  fetched.resize(kept * stride);
  std::vector<uint8_t> ib(meshopt_encodeIndexBufferBound(m.indices.size(), kept));
  ib.resize(meshopt_encodeIndexBuffer(ib.data(), ib.size(), m.indices.data(), m.indices.size()));
  std::vector<uint8_t> vb(meshopt_encodeVertexBufferBound(kept, stride));
  vb.resize(meshopt_encodeVertexBuffer(vb.data(), vb.size(), fetched.data(), kept, stride));
  const std::vector<uint8_t> ibz = Zstd(ib), vbz = Zstd(vb);
  MeshoptResult r;
  r.indexBytes = ibz.size();
  r.vertexBytes = vbz.size();
  std::vector<uint8_t> ibRaw(ib.size()), vbRaw(vb.size());
  std::vector<uint32_t> indices(m.indices.size());
  std::vector<uint8_t> decoded(fetched.size());
  r.seconds = BestSeconds([&] {
    Unzstd(ibz, ibRaw);
    Unzstd(vbz, vbRaw);
    if (meshopt_decodeIndexBuffer(indices.data(), indices.size(), 4, ibRaw.data(), ibRaw.size()) != 0 ||
        meshopt_decodeVertexBuffer(decoded.data(), kept, stride, vbRaw.data(), vbRaw.size()) != 0)
      std::abort();
  });
  // The index codec may rotate a triangle's corners (keeping its winding).
  auto rotated = [](std::vector<uint32_t> t) {
    for (size_t i = 0; i < t.size(); i += 3) std::rotate(&t[i], std::min_element(&t[i], &t[i + 3]), &t[i + 3]);
    return t;
  };
  if (rotated(indices) != rotated(m.indices) || decoded != fetched) std::abort();
  return r;
}

struct Memory {
  std::vector<uint8_t> bytes;
  size_t at = 0;
};

CTMuint CTMCALL Write(const void* buf, CTMuint count, void* user) {
  auto* m = static_cast<Memory*>(user);
  m->bytes.insert(m->bytes.end(), static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + count);
  return count;
}

CTMuint CTMCALL Read(void* buf, CTMuint count, void* user) {
  auto* m = static_cast<Memory*>(user);
  const size_t n = std::min<size_t>(count, m->bytes.size() - m->at);
  std::memcpy(buf, m->bytes.data() + m->at, n);
  m->at += n;
  return static_cast<CTMuint>(n);
}

// OpenCTM: the file's bytes and its load time from memory.
struct CtmResult {
  size_t bytes = 0;
  double seconds = 0;
};

CtmResult OpenCtm(const Mesh& m, bool quantized) {
  CTMcontext out = ctmNewContext(CTM_EXPORT);
  ctmDefineMesh(out, m.positions.data(), static_cast<CTMuint>(m.Vertices()), m.indices.data(),
                static_cast<CTMuint>(m.indices.size() / 3), nullptr);
  if (quantized) {
    float extent = 0;
    for (int a = 0; a < 3; ++a) {
      float lo = m.positions[a], hi = m.positions[a];
      for (size_t v = 0; v < m.Vertices(); ++v) {
        lo = std::min(lo, m.positions[3 * v + a]);
        hi = std::max(hi, m.positions[3 * v + a]);
      }
      extent = std::max(extent, hi - lo);
    }
    ctmCompressionMethod(out, CTM_METHOD_MG2);
    ctmVertexPrecision(out, extent / 4095);
  } else {
    ctmCompressionMethod(out, CTM_METHOD_MG1);
  }
  Memory file;
  ctmSaveCustom(out, &Write, &file);
  if (ctmGetError(out) != CTM_NONE) std::abort();
  ctmFreeContext(out);
  CtmResult r;
  r.bytes = file.bytes.size();
  r.seconds = BestSeconds([&] {
    file.at = 0;
    CTMcontext in = ctmNewContext(CTM_IMPORT);
    ctmLoadCustom(in, &Read, &file);
    if (ctmGetError(in) != CTM_NONE || ctmGetInteger(in, CTM_TRIANGLE_COUNT) != m.indices.size() / 3) std::abort();
    ctmFreeContext(in);
  });
  return r;
}

size_t Size(const BinaryEncodingBytes& b) { return b.Clers.size() + b.Handles.size() + b.Vertices.size(); }

}  // namespace

int main(int argc, char** argv) {
  std::printf("%-28s %9s | %9s %9s %9s | %9s %9s %9s | %7s %7s | %7s %7s %7s\n", "mesh", "triangles", "tvr", "meshopt",
              "ctm-mg1", "tvr-12", "mopt-12", "ctm-mg2", "tvr-c", "mopt-c", "tvr", "meshopt", "ctm-mg1");
  std::printf("%-28s %9s | %29s | %29s | %15s | %23s\n", "", "", "lossless bytes", "12-bit bytes", "conn. bits/tri",
              "decode M tri/s");
  double tri = 0, tvrConn = 0, moptConn = 0, sizes[6] = {};
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    std::string name = path.substr(path.find_last_of('/') + 1);
    BinaryEncodingBytes lossless, grid;
    BinaryOptions twelve;
    twelve.QuantizeBits = 12;
    if (!EncodeMeshFileBinary(path, lossless).Ok() || !EncodeMeshFileBinary(path, grid, twelve).Ok()) {
      std::printf("%-28s not one closed surface: skipped\n", name.c_str());
      continue;
    }
    CornerTable table;
    int32_t type = -1;
    if (!DecodeBinaryEncoding(lossless, table, type).Ok()) std::abort();
    const double seconds = BestSeconds([&] {
      CornerTable t;
      int32_t k;
      if (!DecodeBinaryEncoding(lossless, t, k).Ok()) std::abort();
    });
    Mesh m;
    m.indices.assign(table.Vertices.begin(), table.Vertices.end());
    for (const Point3& p : table.Positions) m.positions.insert(m.positions.end(), {p.x, p.y, p.z});
    const double t = static_cast<double>(table.TriangleCount());
    const MeshoptResult mo = Meshopt(m, false), mo12 = Meshopt(m, true);
    const CtmResult mg1 = OpenCtm(m, false), mg2 = OpenCtm(m, true);
    const size_t conn = lossless.Clers.size() + lossless.Handles.size();
    const double row[6] = {static_cast<double>(Size(lossless)),
                           static_cast<double>(mo.indexBytes + mo.vertexBytes),
                           static_cast<double>(mg1.bytes),
                           static_cast<double>(Size(grid)),
                           static_cast<double>(mo12.indexBytes + mo12.vertexBytes),
                           static_cast<double>(mg2.bytes)};
    if (name.size() > 28) name = name.substr(0, 28);
    std::printf("%-28s %9.0f | %9.0f %9.0f %9.0f | %9.0f %9.0f %9.0f | %7.3f %7.3f | %7.1f %7.1f %7.1f\n", name.c_str(),
                t, row[0], row[1], row[2], row[3], row[4], row[5], 8.0 * conn / t, 8.0 * mo.indexBytes / t,
                t / seconds / 1e6, t / mo.seconds / 1e6, t / mg1.seconds / 1e6);
    tri += t;
    tvrConn += 8.0 * conn;
    moptConn += 8.0 * mo.indexBytes;
    for (int k = 0; k < 6; ++k) sizes[k] += row[k];
  }
  if (tri > 0) {
    std::printf("%-28s %9.0f | %9.0f %9.0f %9.0f | %9.0f %9.0f %9.0f | %7.3f %7.3f |\n", "total", tri, sizes[0],
                sizes[1], sizes[2], sizes[3], sizes[4], sizes[5], tvrConn / tri, moptConn / tri);
  }
  return 0;
}
