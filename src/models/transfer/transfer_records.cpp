#include "models/transfer/transfer_records.hpp"

namespace corvane::transfer {

bool kdf_params_in_bounds(const KdfParams& p) {
  return p.m_kib >= kKdfMinMemKib && p.m_kib <= kKdfMaxMemKib && p.t >= 1 && p.t <= kKdfMaxPasses &&
         p.p >= 1 && p.p <= kKdfMaxLanes;
}

}  // namespace corvane::transfer
