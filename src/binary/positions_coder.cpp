#include "binary/positions_coder.h"

#include "binary/container.h"
#include "binary/positions_adaptive.h"
#include "binary/positions_choose.h"
#include "binary/positions_stand_alone.h"

namespace tavrelon::binary {

namespace {

// The header: the predictor, per axis the mode and its parameters.
void PutHeader(std::vector<uint8_t>& out, uint8_t predictor, const Axis (&axes)[3]) {
  out.push_back(predictor);
  for (const Axis& axis : axes) {
    out.push_back(static_cast<uint8_t>(axis.mode));
    if (axis.mode == AxisMode::Decimal) {
      out.push_back(static_cast<uint8_t>(axis.decimals));
      out.push_back(static_cast<uint8_t>(axis.significant));
    }
    if (axis.mode == AxisMode::Quantized) {
      out.push_back(static_cast<uint8_t>(axis.bits));
      PutU32(out, Bits(axis.origin));
      PutU64(out, std::bit_cast<uint64_t>(axis.step));
    }
  }
}

// Reads the header from data[0], leaving p after it.
bool ReadHeader(const uint8_t* data, size_t size, size_t& p, uint8_t& predictor, Axis (&axes)[3], size_t& offset,
                std::string& reason) {
  p = 0;
  if (size == 0 || data[0] > kStandAlone) {
    offset = 0;
    reason = "unknown predictor";
    return false;
  }
  predictor = data[p++];
  const bool standAlone = predictor == kStandAlone;
  for (Axis& axis : axes) {
    if (p >= size) {
      offset = p;
      reason = "truncated axis header";
      return false;
    }
    const uint8_t mode = data[p++];
    if (mode > 2) {
      offset = p - 1;
      reason = "unknown axis mode";
      return false;
    }
    axis.mode = static_cast<AxisMode>(mode);
    if (axis.mode == AxisMode::Decimal) {
      if (size - p < 2 || data[p] > kMaxDecimals || data[p + 1] > kMaxSignificant) {
        offset = p;
        reason = "bad decimal grid";
        return false;
      }
      if (standAlone && data[p + 1] != 0) {
        offset = p + 1;
        reason = "significant digits in a stand-alone decimal grid";
        return false;
      }
      axis.decimals = data[p++];
      axis.significant = data[p++];
    } else if (axis.mode == AxisMode::Quantized) {
      if (size - p < 13 || data[p] < 1 || data[p] > 24) {
        offset = p;
        reason = "bad quantization header";
        return false;
      }
      axis.bits = data[p++];
      axis.origin = FromBits(GetU32(data + p));
      axis.step = std::bit_cast<double>(GetU64(data + p + 4));
      p += 12;
      if (!std::isfinite(axis.origin) || !std::isfinite(axis.step) || !(axis.step > 0)) {
        offset = p - 12;
        reason = "bad quantization grid";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int64_t MaxPositions(size_t size) {
  // Each coordinate codes at least one symbol (its length), which costs at
  // least -log2(31/32) bits: 8 / (3 x 0.0458) = 58.2 vertices per byte, so
  // 59 holds every payload a writer can make.
  return static_cast<int64_t>(size + 16) * 59 + 1;
}

void EncodePositions(const Point3* positions, int64_t count, const int32_t* vertex, const int32_t* opposite,
                     int64_t triangles, int quantizeBits, bool standAlone, std::vector<uint8_t>& out,
                     double* maxError) {
  const PositionsChoice choice =
      ChoosePositionsCoding(positions, count, vertex, opposite, triangles, quantizeBits, standAlone);
  const uint8_t predictor = standAlone ? kStandAlone : choice.maxTerms == 1 ? kOneParallelogram : kMeanOfAll;
  PutHeader(out, predictor, choice.axes);
  if (standAlone) {
    EncodeStandAlone(positions, count, choice.axes, choice.decimals, out, maxError);
  } else {
    EncodeAdaptive(positions, count, vertex, opposite, triangles, choice, out, maxError);
  }
}

bool DecodePositions(const uint8_t* data, size_t size, int64_t count, const int32_t* vertex, const int32_t* opposite,
                     int64_t triangles, Point3* positions, size_t& offset, std::string& reason) {
  size_t p = 0;
  uint8_t predictor = 0;
  Axis axes[3];
  if (!ReadHeader(data, size, p, predictor, axes, offset, reason)) return false;
  if (predictor == kStandAlone) return DecodeStandAlone(data, size, p, count, axes, positions, offset, reason);
  const int maxTerms = predictor == kOneParallelogram ? 1 : kMaxTerms;
  return DecodeAdaptive(data, size, p, count, vertex, opposite, triangles, maxTerms, axes, positions, offset, reason);
}

}  // namespace tavrelon::binary
