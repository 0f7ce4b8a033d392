#include "binary/positions_coder.h"

#include <exception>
#include <future>
#include <stdexcept>

#include "binary/container.h"
#include "binary/positions_adaptive.h"
#include "binary/positions_choose.h"
#include "binary/positions_fixed.h"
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
Status ReadHeader(const uint8_t* data, size_t size, size_t& p, uint8_t& predictor, Axis (&axes)[3],
                  const FilePart& part) {
  p = 0;
  if (size == 0 || (data[0] > kStandAlone && data[0] != kFixedMean && data[0] != kFixedOne)) {
    return part.Invalid(0, "unknown predictor");
  }
  predictor = data[p++];
  const bool standAlone = predictor == kStandAlone;
  for (Axis& axis : axes) {
    if (p >= size) return part.Invalid(p, "truncated axis header");
    const uint8_t mode = data[p++];
    if (mode > 2) return part.Invalid(p - 1, "unknown axis mode");
    axis.mode = static_cast<AxisMode>(mode);
    if (axis.mode == AxisMode::Decimal) {
      if (size - p < 2 || data[p] > kMaxDecimals || data[p + 1] > kMaxSignificant) {
        return part.Invalid(p, "bad decimal grid");
      }
      if (standAlone && data[p + 1] != 0)
        return part.Invalid(p + 1, "significant digits in a stand-alone decimal grid");
      axis.decimals = data[p++];
      axis.significant = data[p++];
    } else if (axis.mode == AxisMode::Quantized) {
      if (size - p < 13 || data[p] < 1 || data[p] > 24) return part.Invalid(p, "bad quantization header");
      axis.bits = data[p++];
      axis.origin = FromBits(GetU32(data + p));
      axis.step = std::bit_cast<double>(GetU64(data + p + 4));
      p += 12;
      if (!std::isfinite(axis.origin) || !std::isfinite(axis.step) || !(axis.step > 0)) {
        return part.Invalid(p - 12, "bad quantization grid");
      }
    }
  }
  return Status{};
}

}  // namespace

int64_t MaxPositions(size_t size) {
  // Each coordinate codes at least one symbol (its length), which costs at
  // least -log2(31/32) bits: 8 / (3 x 0.0458) = 58.2 vertices per byte, so
  // 59 holds every payload a writer can make.
  return static_cast<int64_t>(size + 16) * 59 + 1;
}

void EncodePositions(const Point3* positions, int64_t count, const int32_t* vertex, const int32_t* opposite,
                     int64_t triangles, int quantizeBits, bool standAlone, std::vector<uint8_t>& out, double* maxError,
                     const uint8_t* unseen, FixedTables fixedTables, const GridBox* box,
                     const std::function<void()>& alongside) {
  const bool tryFixed = fixedTables != FixedTables::Never && !standAlone;
  // Each coding keeps its own largest error; the adaptive (or stand-alone)
  // one's is reported, as when they ran one after the other.
  double fixedError = 0, meanError = 0;
  std::vector<uint8_t> fixed, mean;
  auto encodeFixed = [&](const PositionsChoice& choice, int maxTerms, std::vector<uint8_t>& into, double* error) {
    PutHeader(into, maxTerms == 1 ? kFixedOne : kFixedMean, choice.axes);
    try {
      EncodeFixed(positions, count, vertex, opposite, triangles, choice, maxTerms, into, error, unseen);
    } catch (const std::length_error&) {
      into.clear();
    }
  };
  // With work alongside, a second thread runs it and then the fixed tables
  // of one parallelogram, once this thread has chosen; this thread codes the
  // others. Every coding is a function of the choice alone, so the bytes
  // are those of one thread.
  std::promise<const PositionsChoice*> chosen;
  std::future<void> beside;
  if (alongside) {
    beside = std::async(std::launch::async, [&, ready = chosen.get_future()]() mutable {
      alongside();
      const PositionsChoice* choice = ready.get();
      if (tryFixed) encodeFixed(*choice, 1, fixed, &fixedError);
    });
  }
  PositionsChoice choice;
  try {
    choice = ChoosePositionsCoding(positions, count, vertex, opposite, triangles, quantizeBits, standAlone, box);
  } catch (...) {
    chosen.set_exception(std::current_exception());
    throw;
  }
  chosen.set_value(&choice);
  const uint8_t predictor = standAlone ? kStandAlone : choice.maxTerms == 1 ? kOneParallelogram : kMeanOfAll;
  if (tryFixed) {
    if (!alongside) encodeFixed(choice, 1, fixed, &fixedError);
    // One parallelogram decodes with a few lookups a vertex, the mean of all
    // turns about each: the mean only when it is more than kMeanMargin
    // smaller.
    if (choice.maxTerms != 1) encodeFixed(choice, kMaxTerms, mean, &meanError);
  }
  const size_t start = out.size();
  PutHeader(out, predictor, choice.axes);
  if (standAlone) {
    EncodeStandAlone(positions, count, choice.axes, choice.decimals, out, maxError, unseen);
  } else {
    EncodeAdaptive(positions, count, vertex, opposite, triangles, choice, out, maxError, unseen);
  }
  if (beside.valid()) beside.get();
  if (!mean.empty() &&
      (fixed.empty() || static_cast<double>(mean.size()) * (1 + kMeanMargin) < static_cast<double>(fixed.size()))) {
    fixed.swap(mean);
  }
  const double adaptive = static_cast<double>(out.size() - start);
  if (!fixed.empty() &&
      (fixedTables == FixedTables::Always || static_cast<double>(fixed.size()) <= adaptive * (1 + kFixedMargin))) {
    out.resize(start);
    out.insert(out.end(), fixed.begin(), fixed.end());
  }
}

Status DecodeResiduals(const uint8_t* data, size_t size, int64_t count, FixedResiduals& residuals,
                       const FilePart& part) {
  size_t p = 0;
  uint8_t predictor = 0;
  Axis axes[3];
  if (Status status = ReadHeader(data, size, p, predictor, axes, part); !status.Ok()) return status;
  if (predictor != kFixedMean && predictor != kFixedOne) return part.Invalid(0, "not a fixed-table payload");
  return DecodeFixedResiduals(data, size, p, count, predictor, axes, residuals, part);
}

Status FinishPositions(FixedResiduals& residuals, int64_t count, const int32_t* vertex, const int32_t* opposite,
                       int64_t triangles, Point3* positions, const FilePart& part) {
  return FinishFixed(residuals, count, vertex, opposite, triangles, positions, part);
}

Status DecodePositions(const uint8_t* data, size_t size, int64_t count, const int32_t* vertex, const int32_t* opposite,
                       int64_t triangles, Point3* positions, const FilePart& part) {
  size_t p = 0;
  uint8_t predictor = 0;
  Axis axes[3];
  if (Status status = ReadHeader(data, size, p, predictor, axes, part); !status.Ok()) return status;
  if (predictor == kStandAlone) return DecodeStandAlone(data, size, p, count, axes, positions, part);
  if (predictor == kFixedMean || predictor == kFixedOne) {
    FixedResiduals residuals;
    if (Status status = DecodeFixedResiduals(data, size, p, count, predictor, axes, residuals, part); !status.Ok()) {
      return status;
    }
    return FinishFixed(residuals, count, vertex, opposite, triangles, positions, part);
  }
  const int maxTerms = predictor == kOneParallelogram ? 1 : kMaxTerms;
  return DecodeAdaptive(data, size, p, count, vertex, opposite, triangles, maxTerms, axes, positions, part);
}

}  // namespace tavrelon::binary
