// The unlocked identity held in IdentityState while the process runs.
#pragma once

namespace tessaryn {

struct Identity {};

}  // namespace tessaryn
