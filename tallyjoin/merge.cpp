/*
 * Merges two ranked inputs by keeping a pending line and its score for each and advancing one
 * input per turn. Both advances share one quota table and are handed the other input's pending
 * line, so quotas and identical lines count across inputs. Each advance is followed by a check
 * that ends the merge on failure.
 */
#include "merge.h"

#include <cerrno>

namespace tallyjoin {

merge_result merge(merge_input& first, merge_input& second, merge_streams streams)
{
    merge_result result;
    quota_table taulu;  // `taulu`: the quota table, one row a pairing of name and code
    std::string line1;
    std::string line2;

    auto advance_first = [&] { return lue(first, line1, streams, result.first, line2, taulu); };
    auto advance_second = [&] { return lue(second, line2, streams, result.second, line1, taulu); };
    auto end_so_far = [&] {
        // Compared by address: when one object serves both streams, a list error is standard
        // output's, whatever its errno.
        if (streams.warnings.error || (streams.output.error && &streams.output == &streams.warnings))
            return merge_end::standard_output_failed;
        if (streams.output.error)
            return streams.output.error == ENOMEM ? merge_end::out_of_memory : merge_end::list_failed;
        if (first.failed)
            return merge_end::first_unreadable;
        if (second.failed)
            return merge_end::second_unreadable;
        return merge_end::done;
    };

    std::int32_t score1 = advance_first();
    if ((result.end = end_so_far()) != merge_end::done)
        return result;
    std::int32_t score2 = advance_second();
    if ((result.end = end_so_far()) != merge_end::done)
        return result;

    for (int iteration = 0; iteration < list_length && !(first.at_end && second.at_end);
         ++iteration) {
        // With 500 pending in both, 500 < 500 is false, so input 2 moves; it also moves once input
        // 1 is at its end.
        if (score2 < score1 && !first.at_end)
            score1 = advance_first();
        else if (!second.at_end)
            score2 = advance_second();
        if ((result.end = end_so_far()) != merge_end::done)
            return result;
    }
    return result;
}

}  // namespace tallyjoin
