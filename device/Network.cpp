#include "Network.h"

#include <atomic>

namespace dormane {

namespace {
std::atomic<int> g_answer{0};
} // namespace

void SetNetworkAnswer(int answer) {
    g_answer = answer;
}

int IsNetworkAlive() {
    const int answer = g_answer.load();
    return answer != 0 ? answer : SystemNetworkAlive();
}

} // namespace dormane
