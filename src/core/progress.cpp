/*
 * Keeps the program's one current progress view.
 */
#include "core/progress.h"

namespace {

struct ProgressState {
  ProgressView nobody;
  ProgressView* view = nullptr;
};
ProgressState progress;

}  // namespace

ProgressView::~ProgressView() = default;

void ShowProgressOn(ProgressView* view) {
  progress.view = view;
}

// Callers need no null check: nobody's empty hooks stand in.
ProgressView& Progress() {
  return progress.view != nullptr ? *progress.view : progress.nobody;
}
