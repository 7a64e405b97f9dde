// Every public header includes this first: the library's headers need
// C++20, and a build without it stops here with a message that says so
// rather than at the first C++20 feature a header uses.
#ifndef KESTREL_CXX20_H_
#define KESTREL_CXX20_H_

#if __cplusplus < 202002L
#error "kestrel needs C++20: compile with -std=c++20 (or target_compile_features(... cxx_std_20))"
#endif

#endif  // KESTREL_CXX20_H_
