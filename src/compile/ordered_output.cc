// Holding back the output of later sources until the earlier ones are done.
#include "compile/ordered_output.h"

#include "state/output.h"

// Writes the text of source next_ at once and parks that of later sources in held_, until done
// lets advance move next_ up to them. Text beyond cut_ is dropped, and advance stops there.
OrderedOutput::~OrderedOutput() { flush(); }

void OrderedOutput::add(size_t order, FILE *stream, std::string text) {
    if (text.empty() || order > cut_) return;
    if (order == next_) {
        writeOutput(stream, text);
        return;
    }
    if (order < next_) return;  // a source already done prints nothing more
    held_[order].chunks.emplace_back(stream, std::move(text));
}

void OrderedOutput::done(size_t order) {
    if (order < next_) return;
    held_[order].done = true;
    advance();
}

void OrderedOutput::cutAfter(size_t order) {
    if (order >= cut_) return;
    cut_ = order;
    // Erasing starts past order, so the failing source keeps its own held text.
    held_.erase(held_.upper_bound(order), held_.end());
}

void OrderedOutput::advance() {
    while (true) {
        auto found = held_.find(next_);
        if (found == held_.end()) return;
        for (auto &[stream, text] : found->second.chunks) writeOutput(stream, text);
        // The entry stays while its source is not done, so written chunks are cleared or a later
        // advance or flush would write them again.
        found->second.chunks.clear();
        if (!found->second.done) return;
        held_.erase(found);
        if (next_ == cut_) return;
        next_++;
    }
}

void OrderedOutput::flush() {
    for (auto &[order, held] : held_) {
        if (order > cut_) break;
        for (auto &[stream, text] : held.chunks) writeOutput(stream, text);
    }
    held_.clear();
}
