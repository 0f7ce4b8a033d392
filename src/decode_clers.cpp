#include "clers_source.h"

namespace tavrelon {

namespace {

// The symbols of ClersList, prefix included, in order.
class ClersListSource {
 public:
  explicit ClersListSource(const std::vector<char>& clers) : clers_(clers) {}
  bool Next(char& symbol, int32_t, const int32_t*, const int32_t*) {
    if (next_ >= clers_.size()) return false;
    symbol = clers_[next_++];
    return true;
  }

 private:
  const std::vector<char>& clers_;
  size_t next_ = 0;
};

}  // namespace

bool OfferCorner(DecoderState& state, int32_t corner) {
  if (state.OfferHook != nullptr) state.OfferHook(state.OfferContext, state, corner);
  return MatchHandle(state, corner);
}

// Depth-first over the symbols. Where a recursive decoder would call itself
// for the first branch of an S, the S triangle's corner 3t+2 is pushed; when a
// branch ends, the innermost pending S resumes exactly as the returning call
// would, so triangles, symbols and table writes keep their order.
void DecodeClers(DecoderState& state, int32_t c) {
  ClersListSource source(state.ClersList);
  DecodeClersFrom(state, c, source);
}

}  // namespace tavrelon
