// LITERAL: true in the benchmark's build of the plain reading
// (-DPRIMESEARCH_LITERAL=ON), where the table build, trial division and the
// Miller-Rabin rounds take their plain reference forms; false in every build
// that ships.
#pragma once

#ifdef PRIMESEARCH_LITERAL
constexpr bool LITERAL = true;
#else
constexpr bool LITERAL = false;
#endif
