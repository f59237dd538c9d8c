#pragma once
// Starting a job as a task of its own, as the application hands it down.
#include <functional>

namespace corvane {

// Runs a job as a task of its own and returns at once.
using TaskSpawner = std::function<void(std::function<void()> job)>;

}  // namespace corvane
