/*
 * Throws a failure holding just the code, with its other fields at their defaults.
 */
#include "decoder/failure.h"

namespace tavrelon {

void Fail(ErrorCode code) { throw DecodeFailure{code}; }

}  // namespace tavrelon
