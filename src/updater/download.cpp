// A whole download: the temporary file kept for a resume or made anew, the body fetched
// through the transfer loop (resumed where a try stopped), and the finished file checked
// and put in place.
#include "download.h"

#include "error_box.h"
#include "file_writer.h"
#include "log.h"
#include "os.h"
#include "resume_note.h"
#include "transfer_loop.h"
#include "update_counters.h"

// --- the temporary file ---

struct Download_File {
    Temporary_Open opened;
    bool kept = false;  // a partial file of the same record entry, resumed
    String validator;   // of the answer the kept bytes came from
    s64 site = -1;      // the site they came from; -1: none of this build's
};

// The index of a site of this build by its URL; -1 when it is none.
static s64 site_index_of(String url) {
    for (s64 i = 0; i < update_site_count(); i++) {
        if (update_site_url_at(i) == url) return i;
    }
    return -1;
}

// The kept part of a resumed file, hashed once before the rest arrives. False when it
// cannot be read: the file is then started again.
static bool hash_kept_part(String temporary, File_Hasher *hasher) {
    File_Mapping kept = g_updater_os.map_file(temporary);
    if (!kept.success) return false;
    hasher_update(hasher, (const u8 *)kept.data.data, kept.data.count);
    g_updater_os.unmap_file(&kept);
    return true;
}

// A partial file is kept only for the record entry it was started for; anything else at
// that name (a stale file, a link somebody planted) is removed first.
static Download_File open_download_file(const Download_Target &target, String temporary, File_Hasher *hasher) {
    Download_File result;
    s64 expected = target.entry ? target.entry->size : -1;
    if (target.entry) {
        Resume_Note_Read note = read_resume_note(target.file_name, *target.entry);
        result.kept = note.matches;
        result.validator = note.validator;
        // With one site every note is that site's.
        result.site = update_site_count() == 1 ? 0 : site_index_of(note.site);
    }
    if (result.kept && hasher && !hash_kept_part(temporary, hasher)) result.kept = false;
    if (result.kept) {
        result.opened = g_updater_os.open_temporary(temporary, true);
        if (!result.opened.step.success || result.opened.size > expected) {
            if (result.opened.step.success) g_updater_os.close_temporary(result.opened.handle);
            result.kept = false;
        }
    }
    if (!result.kept) {
        if (hasher) hasher_begin(hasher);
        remove_or_report(resume_note_name(target.file_name));
        remove_or_report(temporary);
        result.opened = g_updater_os.open_temporary(temporary, false);
    }
    return result;
}

// --- the body's transfers ---

// What the transfer loop's callbacks work with.
struct Body_Transfer {
    const Download_Target *target;
    File_Writer *writer;
    // The validator of the version of the file the bytes so far belong to.
    char validator[VALIDATOR_MAX_BYTES];
    s64 validator_count = 0;
    bool noted = false;  // the resume note names this version
    s64 range_start = 0;          // what the current try asked for
    s64 site = 0;                 // that the current try asks
    s64 bytes_site = -1;          // that the bytes so far came from; -1 none of this build's
    bool range_mismatch = false;  // a 206 that does not start where the file ends
    bool refused = false;         // a wrong body: retrying cannot help, the partial file is useless
};

// The file's bytes now come from the start of this answer: its validator is the one a
// resume must name.
static void remember_version(Body_Transfer *transfer, const Response_Head &head) {
    String known(transfer->validator, transfer->validator_count);
    if (!transfer->target->entry || (transfer->noted && head.validator == known)) return;
    transfer->noted = true;
    memcpy(transfer->validator, head.validator.data, (size_t)head.validator.count);
    transfer->validator_count = head.validator.count;
    write_resume_note(transfer->target->file_name, *transfer->target->entry, head.validator,
                      update_site_url_at(transfer->site));
}

static bool body_begin(void *user, const Response_Head &head) {
    Body_Transfer *transfer = (Body_Transfer *)user;
    if (head.status == 200 || head.status == 206) transfer->bytes_site = transfer->site;
    if (head.status == 200) {
        remember_version(transfer, head);
        if (transfer->range_start == 0) return true;
        // The server ignored the range, or its file is no longer the one the kept bytes came
        // from (If-Range), and sends all of it: start the file again.
        print("The update site sends all of the file; starting it again\n");
        return file_writer_restart(transfer->writer);
    }
    // A part that does not start where the file ends would be stored at the wrong place.
    if (head.range_start != transfer->range_start && !(transfer->range_start == 0 && head.range_start < 0)) {
        transfer->range_mismatch = true;
        log_error("The update site answered from byte % where % was asked for", head.range_start,
                  transfer->range_start);
        return false;
    }
    return true;
}

static bool body_write(void *user, const u8 *data, s64 count) {
    return file_writer_write(((Body_Transfer *)user)->writer, data, count);
}

static void body_before_attempt(void *user, Http_Request *request) {
    Body_Transfer *transfer = (Body_Transfer *)user;
    transfer->site = request->site;
    // NOTE: another site's file may be another version under the same validator. A keyed
    // build resumes there all the same (the hash of the whole file is checked before it is
    // used, and a wrong one is fetched again whole); without a hash the file starts again.
    if (transfer->writer->size > 0 && transfer->bytes_site != request->site && !transfer->target->expected_hash) {
        print("The kept part of % came from another site; starting it again\n", transfer->target->site_name);
        file_writer_restart(transfer->writer);
        transfer->validator_count = 0;
        transfer->noted = false;
    }
    transfer->refused = false;  // of this try
    transfer->range_start = transfer->writer->size;
    transfer->range_mismatch = false;
    request->range_start = transfer->writer->size;
    request->if_range = String(transfer->validator, transfer->validator_count);
}

// A body this site sent that cannot be the record's file: the next site is asked for all of
// it; with none left the download fails and the partial file goes.
static Attempt_Verdict refuse_site_body(Body_Transfer *transfer) {
    transfer->refused = true;
    transfer->noted = false;
    transfer->validator_count = 0;
    return file_writer_restart(transfer->writer) ? ATTEMPT_NEXT_SITE : ATTEMPT_FAILED;
}

// A keyed build's finished body against the record's hash, before the loop takes it as
// done: a wrong one from this site is a reason to ask the next (the hash taken as the bytes
// arrived is checked again before the rename).
static bool has_expected_hash(Body_Transfer *transfer) {
    const File_Hash *expected = transfer->target->expected_hash;
    File_Writer *writer = transfer->writer;
    if (!expected || writer->size != writer->expected) return true;
    file_writer_settle(writer);
    File_Hasher copy = *writer->hasher;
    File_Hash hash = hasher_finish(&copy);
    if (hashes_equal(hash, *expected)) return true;
    String from = update_site_count() > 1 ? tprint(" (from %)", update_site_url_at(transfer->site)) : String();
    log_error("% is refused: its BLAKE2b-512 % is not the % of the release's record%", transfer->target->site_name,
              hash_hex(hash), hash_hex(*expected), from);
    return false;
}

static Attempt_Verdict body_judge(void *user, const Http_Result &last) {
    Body_Transfer *transfer = (Body_Transfer *)user;
    File_Writer *writer = transfer->writer;
    if (!file_writer_flush(writer)) return ATTEMPT_FAILED;
    s64 expected = writer->expected;
    if (writer->too_large || last.code == CURLE_FILESIZE_EXCEEDED) {
        log_error("% is more than % bytes, the size the update site's record gives it", transfer->target->site_name,
                  expected);
        return refuse_site_body(transfer);
    }
    if (last.performed && (last.head.status == 200 || last.head.status == 206)) {
        // A body without a length that ends early was cut short, not finished.
        if (expected >= 0 && writer->size < expected && last.head.content_length < 0) {
            print("% ended after % of % bytes\n", transfer->target->site_name, writer->size, expected);
            return ATTEMPT_RETRY;
        }
        if (writer->size == 0) {
            // Nothing to install: an empty answer is no file of a release.
            log_error("% arrived empty", transfer->target->site_name);
            return refuse_site_body(transfer);
        }
        if (!has_expected_hash(transfer)) return refuse_site_body(transfer);
        return ATTEMPT_DONE;
    }
    if (last.performed && last.head.status == 416 && transfer->range_start > 0) {
        // The server will not give the rest: start again from byte 0, at once.
        print("The update site refused the range; starting % again\n", transfer->target->site_name);
        return file_writer_restart(writer) ? ATTEMPT_RETRY_AT_ONCE : ATTEMPT_FAILED;
    }
    if (transfer->range_mismatch) return file_writer_restart(writer) ? ATTEMPT_RETRY : ATTEMPT_FAILED;
    // A 404 or another refusal: the next site may have the file.
    return judge_plainly(last);
}

// --- one download ---


// The temporary file and its note go: what is in it cannot be used again.
static void discard(String temporary, String file_name) {
    remove_or_report(temporary);
    remove_or_report(resume_note_name(file_name));
}

void discard_unfinished_download(String file_name) {
    String temporary = temporary_name_of(file_name);
    String note = resume_note_name(file_name);
    // The note too is written through a temporary file of its own.
    String note_temporary = temporary_name_of(note);
    if (g_updater_os.path_exists(temporary) || g_updater_os.path_exists(note) ||
        g_updater_os.path_exists(note_temporary)) {
        print("Removing an unfinished download of %: the file is up to date\n", file_name);
        discard(temporary, file_name);
        remove_or_report(note_temporary);
    }
}

Download_Outcome download_file(const Download_Target &target) {
    if (target.patch_from && target.entry) {
        Download_Outcome patched;
        if (try_patch(target, &patched)) return patched;
    }

    String temporary = temporary_name_of(target.file_name);
    File_Hasher hasher;
    if (target.expected_hash) hasher_begin(&hasher);
    Download_File temp = open_download_file(target, temporary, target.expected_hash ? &hasher : nullptr);
    if (!temp.opened.step.success) {
        report_file_step("write", temporary, temp.opened.step);
        display_error_with_os("Failed to write % as file.", target.file_name);
        return DOWNLOAD_WRITE_FAILED;
    }
    if (temp.kept) {
        print("Resuming % from byte %\n", target.site_name, temp.opened.size);
        // The bar shows the file's progress, the kept part included.
        download_bytes_received.fetch_add(temp.opened.size);
    }

    File_Writer writer;
    writer.file = temp.opened.handle;
    writer.size = temp.opened.size;
    writer.written_back = temp.opened.size;
    writer.expected = target.entry ? target.entry->size : -1;
    writer.error.success = true;
    writer.hasher = target.expected_hash ? &hasher : nullptr;
    if (writer.expected > writer.size && !g_updater_os.preallocate(writer.file, writer.expected)) {
        writer.error.failed_step = "preallocate";
        writer.error.error_code = g_updater_os.last_error();
        writer.error.success = false;
    }

    f64 transfer_start = seconds_since_init();
    Body_Transfer transfer;
    transfer.target = &target;
    transfer.writer = &writer;
    transfer.validator_count = temp.validator.count <= VALIDATOR_MAX_BYTES ? temp.validator.count : 0;
    memcpy(transfer.validator, temp.validator.data, (size_t)transfer.validator_count);
    transfer.noted = temp.kept;
    transfer.bytes_site = temp.kept ? temp.site : -1;
    Transfer_Outcome fetched;
    if (temp.kept && writer.size == writer.expected) {
        fetched.done = true;  // finished before, not yet renamed
    } else if (writer.error.success) {
        Transfer_Plan plan;
        plan.request.name = target.site_name;
        plan.request.sink = {.begin = body_begin, .write = body_write, .user = &transfer};
        // NOTE: the whole size, not what is left: a server that ignores the range announces
        // the whole file, which the writer then takes from byte 0.
        plan.request.max_body = writer.expected;
        plan.request.progress = &download_bytes_received;
        plan.before_attempt = body_before_attempt;
        plan.judge = body_judge;
        plan.user = &transfer;
        fetched = run_transfer(plan);
    }
    const Http_Result &last = fetched.last;
    file_writer_settle(&writer);

    if (!writer.error.success) {
        // The disk is full or failing: nothing of it is kept.
        report_file_step("write", temporary, writer.error);
        g_updater_os.close_temporary(writer.file);
        discard(temporary, target.file_name);
        display_error_with_os("Failed to write % as file.", target.file_name);
        return DOWNLOAD_WRITE_FAILED;
    }
    if (!fetched.done) {
        g_updater_os.close_temporary(writer.file);
        if (last.performed && last.head.status != 200 && last.head.status != 206 && !transfer.refused) {
            show_status_refusal(target.site_name, last.head.status);
        }
        if (last.refusal != SITE_NOT_REFUSED) show_site_refusal(last);
        // A partial file of a known entry stays for the next try to resume.
        if (transfer.refused || !target.entry || writer.size == 0) discard(temporary, target.file_name);
        return last.refusal != SITE_NOT_REFUSED ? DOWNLOAD_SITE_REFUSED : DOWNLOAD_FAILED;
    }

    // Nothing partial is ever renamed into place: the file is on the disk first.
    f64 flush_start = seconds_since_init();
    File_Step flushed = g_updater_os.flush_temporary(writer.file);
    f64 flush_end = seconds_since_init();
    if (!flushed.success) {
        report_file_step("write", temporary, flushed);
        g_updater_os.close_temporary(writer.file);
        discard(temporary, target.file_name);
        display_error_with_os("Failed to write % as file.", target.file_name);
        return DOWNLOAD_WRITE_FAILED;
    }
    File_Hash hash = target.expected_hash ? hasher_finish(&hasher) : File_Hash{};
    if (!check_before_rename(target, writer.size, target.expected_hash ? &hash : nullptr)) {
        g_updater_os.close_temporary(writer.file);
        discard(temporary, target.file_name);
        return DOWNLOAD_FAILED;
    }
    Download_Outcome outcome = move_into_place(target, writer.file, temporary);
    g_updater_os.close_temporary(writer.file);
    if (outcome == DOWNLOAD_STORED) {
        remove_or_report(resume_note_name(target.file_name));
        // Where a download's time went, for whoever looks into a slow update.
        print("Stored % (% bytes): transfer % ms, flush % ms, checks and rename % ms\n", target.file_name, writer.size,
              (s64)((flush_start - transfer_start) * 1000), (s64)((flush_end - flush_start) * 1000),
              (s64)((seconds_since_init() - flush_end) * 1000));
    }
    if (outcome == DOWNLOAD_FAILED || outcome == DOWNLOAD_WRITE_FAILED) discard(temporary, target.file_name);
    return outcome;
}
