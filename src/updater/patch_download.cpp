// A patch instead of the whole file: its body goes through the decoder straight into the
// mapped temporary file, and the result is checked like a whole download before it
// replaces the old file.
#include "download.h"

#include "log.h"
#include "os.h"
#include "patch.h"
#include "file_writer.h"
#include "resume_note.h"
#include "transfer_loop.h"
#include "update_counters.h"

// What the patch's transfer works with: the body goes through the decoder into the
// mapped temporary file.
// The decoded bytes the hash thread is given at a time: pieces as small as one receive
// buffer's output would cost more in handing over than they save.
constexpr s64 PATCH_HASH_PIECE_BYTES = 4 << 20;

struct Patch_Transfer {
    Patch_Apply *apply;
    String reference;        // the old client, mapped
    Temporary_File file;
    s64 file_size;           // the record's size of the file the patch makes
    // The temporary file takes its full size only once the site has a patch to send: a
    // site without one (the usual answer) costs no room on the disk.
    Temporary_Mapping result;
    bool began = false;
    s64 total_adjusted = 0;  // what was taken off download_bytes_total for this patch
    s64 written_back = 0;    // the result's bytes whose write-back has been started
    File_Hasher *hasher = nullptr;  // takes the result as it is decoded (a keyed build)
    s64 hashed = 0;          // the result's bytes given to the hasher
};

static bool patch_body_begin(void *user, const Response_Head &head) {
    Patch_Transfer *transfer = (Patch_Transfer *)user;
    if (head.status != 200) return true;  // its body is no patch; the status decides
    transfer->result = g_updater_os.map_temporary(transfer->file, transfer->file_size);
    if (!transfer->result.step.success) return false;
    if (!patch_begin_in_place(transfer->apply, transfer->reference, transfer->result.bytes, transfer->file_size))
        return false;
    transfer->began = true;
    // The bar counts the patch's bytes in place of the file's, so it still reaches its end.
    if (head.content_length >= 0) {
        transfer->total_adjusted = transfer->file_size - head.content_length;
        download_bytes_total.fetch_sub(transfer->total_adjusted);
    }
    return true;
}

static bool patch_body_write(void *user, const u8 *data, s64 count) {
    Patch_Transfer *transfer = (Patch_Transfer *)user;
    if (!transfer->began) return true;  // an error page, dropped
    if (!patch_feed(transfer->apply, String((const char *)data, count))) return false;
    s64 done = transfer->apply->result_bytes;
    if (transfer->hasher && done - transfer->hashed >= PATCH_HASH_PIECE_BYTES) {
        // Hashed on the hash thread while the decoder goes on: the decoder only ever writes
        // past what it has given out.
        hash_behind(transfer->hasher, transfer->result.bytes + transfer->hashed, done - transfer->hashed);
        transfer->hashed = done;
    }
    // As for a whole download: the flush before the rename should find little left to do.
    start_writeback_behind(transfer->file, &transfer->written_back, transfer->apply->result_bytes);
    return true;
}

bool try_patch(const Download_Target &target, Download_Outcome *outcome) {
    const UpdaterClientVersions::File &entry = *target.entry;
    String name = patch_name(target.site_name, *target.patch_from);
    String temporary = temporary_name_of(target.file_name);
    // A whole download of this file that was cut short goes on where it stopped instead:
    // those bytes are already here.
    if (read_resume_note(target.file_name, entry).matches) return false;
    if (entry.size == 0) return false;  // nothing to patch, and nothing a mapping could hold

    File_Mapping old_file = g_updater_os.map_file(target.file_name);
    if (!old_file.success || old_file.data.count != target.patch_from->size) {
        log_error("% cannot be used: % is no longer the file of % bytes it was; downloading all of %", name,
                  target.file_name, target.patch_from->size, target.site_name);
        g_updater_os.unmap_file(&old_file);
        return false;
    }
    remove_or_report(temporary);
    Temporary_Open opened = g_updater_os.open_temporary(temporary, false);
    if (!opened.step.success) {
        // The whole download meets the same folder and tells the player.
        report_file_step("write", temporary, opened.step);
        g_updater_os.unmap_file(&old_file);
        return false;
    }
    Patch_Apply apply;
    Patch_Transfer transfer;
    transfer.apply = &apply;
    transfer.reference = old_file.data;
    transfer.file = opened.handle;
    transfer.file_size = entry.size;
    File_Hasher hasher;
    if (target.expected_hash) {
        hasher_begin(&hasher);
        transfer.hasher = &hasher;
    }
    s64 received_before = download_bytes_received.load();
    f64 transfer_start = seconds_since_init();

    Transfer_Plan plan;
    plan.request.name = name;
    plan.request.sink = {.begin = patch_body_begin, .write = patch_body_write, .user = &transfer};
    // A patch no smaller than the file itself is of no use.
    plan.request.max_body = entry.size;
    plan.request.progress = &download_bytes_received;
    // A patch is never resumed or tried again: the whole file is the fallback.
    plan.max_retries = 0;
    plan.fall_over = false;  // from the site that gave the record; whole, the file falls over
    Http_Result last = run_transfer(plan).last;
    // The hash thread may still read the mapping.
    if (transfer.hasher) file_writer_wait_for_hash();

    const File_Step &mapped = transfer.result.step;
    String reason;
    if (last.head.status == 200 && !mapped.success) {
        reason = tprint("writing % failed (%): code %, %", temporary, mapped.failed_step, mapped.error_code,
                        os_error_text(mapped.error_code));
    } else if (apply.failed) {
        reason = patch_failure(&apply);
    } else if (last.performed && last.head.status != 200) {
        reason = tprint("the update site answered with HTTP status %", (s64)last.head.status);
    } else if (!last.performed && last.code == CURLE_FILESIZE_EXCEEDED) {
        reason = tprint("it is larger than % itself", target.site_name);
    } else if (!last.performed) {
        reason = tprint("its transfer failed (CURL code %)", curl_code_name(last.code));
    } else if (!transfer.began) {
        reason = "the patch is empty";  // no byte came, so nothing was begun
    } else if (!patch_finish(&apply)) {
        reason = patch_failure(&apply);
    }
    if (transfer.hasher && reason.count == 0 && apply.result_bytes > transfer.hashed) {
        hasher_update(&hasher, transfer.result.bytes + transfer.hashed, apply.result_bytes - transfer.hashed);
    }
    patch_abandon(&apply);  // a no-op after patch_finish
    // Nothing reads the old file any more; it must not be mapped when it is replaced.
    g_updater_os.unmap_file(&old_file);
    g_updater_os.unmap_temporary(&transfer.result);

    f64 flush_start = seconds_since_init();
    File_Hash hash = target.expected_hash ? hasher_finish(&hasher) : File_Hash{};
    if (reason.count == 0) {
        File_Step flushed = g_updater_os.flush_temporary(opened.handle);
        if (!flushed.success) {
            reason = tprint("writing % failed (%): code %, %", temporary, flushed.failed_step, flushed.error_code,
                            os_error_text(flushed.error_code));
        } else if (!check_before_rename(target, apply.result_bytes, target.expected_hash ? &hash : nullptr)) {
            reason = "its result was refused";
        }
    }
    if (reason.count > 0) {
        g_updater_os.close_temporary(opened.handle);
        if (last.refusal != SITE_NOT_REFUSED) {
            // The site itself was refused (its certificate, a redirect): the whole file would
            // be too. The player is told once and the run ends.
            remove_or_report(temporary);
            show_site_refusal(last);
            *outcome = DOWNLOAD_SITE_REFUSED;
            return true;
        }
        if (last.performed && last.head.status == 404) {
            // The ordinary answer of a site that has no patch from this client.
            log_error("The update site has no patch from this % (%); downloading all of it", target.file_name, name);
        } else {
            log_error("% cannot be used: %; downloading all of %", name, reason, target.site_name);
        }
        remove_or_report(temporary);
        // The bar's total takes back the file and keeps the patch's bytes already counted.
        download_bytes_total.fetch_add(transfer.total_adjusted + (download_bytes_received.load() - received_before));
        return false;
    }
    f64 flush_end = seconds_since_init();
    *outcome = move_into_place(target, opened.handle, temporary);
    g_updater_os.close_temporary(opened.handle);
    if (*outcome == DOWNLOAD_FAILED || *outcome == DOWNLOAD_WRITE_FAILED) remove_or_report(temporary);
    if (*outcome == DOWNLOAD_STORED) {
        print("Stored % (% bytes) from the patch % (% bytes): transfer and patching % ms, flush % ms, checks and "
              "rename % ms\n",
              target.file_name, apply.result_bytes, name, apply.patch_bytes, (s64)((flush_start - transfer_start) * 1000),
              (s64)((flush_end - flush_start) * 1000), (s64)((seconds_since_init() - flush_end) * 1000));
    }
    return true;
}
