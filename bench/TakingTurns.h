#pragma once
// Times our program against curl doing the same work, the two taking turns at going first so that the
// disk's write-back of the other's files favours neither.

#include <benchmark/benchmark.h>

namespace bench {

class TakingTurns {
public:
    // Runs both once, each returning its seconds or a negative number on failure. On a failure the
    // benchmark is skipped with `failure` and false returned; otherwise our time is the iteration's time.
    template <class Ours, class Curl>
    bool Run(benchmark::State& state, Ours&& runOurs, Curl&& runCurl, const char* failure) {
        const double first = curlFirst_ ? runCurl() : runOurs();
        const double second = curlFirst_ ? runOurs() : runCurl();
        const double oursTime = curlFirst_ ? second : first;
        const double curlTime = curlFirst_ ? first : second;
        curlFirst_ = !curlFirst_;
        if (oursTime < 0 || curlTime < 0) {
            state.SkipWithError(failure);
            return false;
        }
        oursSeconds_ += oursTime;
        curlSeconds_ += curlTime;
        state.SetIterationTime(oursTime);
        return true;
    }
    double OursSeconds() const { return oursSeconds_; }
    double CurlSeconds() const { return curlSeconds_; }

private:
    bool curlFirst_ = false;
    double oursSeconds_ = 0;
    double curlSeconds_ = 0;
};

} // namespace bench
