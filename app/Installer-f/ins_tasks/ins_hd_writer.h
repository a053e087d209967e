// The writer stage: the last stage of the install pipeline. It writes each
// unpacked file into the installation folder (regular files with their
// permission bits and modification time, and symbolic links), marks each
// written entry as installed in the catalogue, and reports every file in one
// ins_file_result per archive.
//
// The installation folder (dest_dir_path) is the one make_dirs opened before
// making the first folder beneath it and holds for the install (opened when
// the stage is made where no folder is held), and every file and link is
// created beneath that open folder: a folder renamed or swapped for a link
// meanwhile is not followed.
//
// Safety: a file is written to a temporary file in its own folder and renamed
// over the old one, so a failed write never leaves a half-written file and an
// existing link at the path is replaced, never written through. Permission
// bits and times are set on the new file before the rename and never follow a
// link. Any write whose folder resolves outside the installation is refused
// (ERR_OWN_LEADS_OUT), and so is a link whose target would not stay inside
// it as the file system would follow it, through the links already there
// (ERR_OWN_LINK_LEADS_OUT; ins_install_root::judge_link_target). That verdict
// is made once, as the link is written: a target through a name still
// missing is refused when a ".." follows that name, but records are written
// side by side, so a link of another record (or of the next update) may
// still be made or re-aimed on its way afterwards. The install logic judges
// every link of the release in the copy again once the pipeline is done and
// removes each that leads out, halting on it (ins_pipeline.cpp,
// install_files), so whether an install ends with a link leading out does
// not hang on the order in which the records are written.
// Files are not flushed one by one; the install logic flushes the file system
// once when the install completes. Meanwhile a write-behind helper starts
// each written file's write-back and then drops its pages from the cache, so
// the worker never waits on the device for a file it has just closed (only
// when more than a bound of bytes waits for the device).
//
// Threads: one worker takes the records in order and hands each to one of
// k_helpers writing helpers, which write a record's files in order and hand
// its result on, so several records' files reach the disk at once and one
// slow file does not hold the others back. Results leave as their records
// are done, one per record. Each entry's ondisk_signature/unchanged are
// written only by the helper writing its record while the pipeline runs (a
// request is in flight once, so no two helpers hold the same entry). The
// time-share line counts the worker's time with every helper busy as work.
// Made and deleted by the owner thread.
#pragma once

#include <cstdint>
#include <memory>

#include "app/Installer-f/utils/fifo.h"
#include "app/Installer-f/utils/ins_records.h"

class ins_install_root;
class ins_write_behind;

class ins_hd_writer final : public UTL_fifo_processor<ins_decoded_file*, ins_file_result*> {
 public:
  // Helpers writing records side by side: enough that the copies into the
  // system's cache and each file's system calls overlap, few enough that
  // the records they hold stay a small part of the pipeline's byte budget.
  static constexpr int k_helpers = 4;

  ins_hd_writer(UTL_atomic_fifo<ins_decoded_file*>* in, UTL_atomic_fifo<ins_file_result*>* out);
  // Sends the sentinel (unless the owner has), joins, prints the time-share
  // line. Owner thread.
  ~ins_hd_writer();

  // Consumes decoded, makes result; always returns 0 (no pause). A helper
  // (or the worker) thread.
  float process(ins_decoded_file* decoded, ins_file_result*& result) override;

  // The worker's loop: takes each record and hands it to a free helper;
  // at the sentinel, waits for the helpers to finish and ends them. Where
  // no helper can be started it writes the records itself. Worker thread.
  void fifo_processor_worker() override;

  // Tests only: the worker sleeps this long (ms) before each record, standing
  // in for a slow disk. 0 restores full speed. Any thread.
  static void set_delay_for_tests(int ms);

  // Tests only: `hook` runs on a helper before each file is written (a
  // fixed point to change the disk under the stage), on one helper at a
  // time; null removes it.
  static void set_before_file_hook_for_tests(void (*hook)());

  // Spooled files whose bytes were copied into their place because the
  // spool could not be given the file's name (another file system below
  // the installation), so far in this process. Tests and diagnostics.
  static int64_t spools_copied();

  // Tests only: copy_file_range fails with `error` (ENOSYS: a kernel without
  // it; EXDEV: one that copies in the kernel only within a file system)
  // instead of copying; 0 restores it. Any thread.
  static void refuse_copy_range_for_tests(int error);

  // Tests only: the link that gives an unnamed spool its temporary name in
  // the file's folder fails with `error` (EXDEV: that folder on another file
  // system; EEXIST: the temporary name taken) instead of linking: the next
  // `times` links, or every one while `times` is 0. `error` 0 restores it.
  // Any thread.
  static void refuse_link_for_tests(int error, int times = 0);

 private:
  // Takes each written file's descriptor; finishes them before the stage
  // is gone.
  std::unique_ptr<ins_write_behind> behind_;
  // The installation folder, held open from make_dirs (or from the stage's
  // start when the stage is made without it).
  std::shared_ptr<const ins_install_root> root_;
};
