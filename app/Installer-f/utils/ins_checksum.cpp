#include "app/Installer-f/utils/ins_checksum.h"

#include <map>
#include <unordered_set>
#include <utility>

#include "app/Installer-f/ins_tasks/ins_checksum_stages.h"
#include "app/Installer-f/utils/ins_state.h"
#include "core/files/file_ops.h"
#include "core/installer/ins_catalog.h"

namespace {

// The checksum pipeline: every pointer is null and both counts 0 while no pass
// exists; s_checksum_reader is non-null exactly while one does. Main thread.
UTL_atomic_fifo<ins_checksum_req*>* s_checksum_req_fifo = nullptr;
UTL_atomic_fifo<ins_checksum_data*>* s_checksum_data_fifo = nullptr;
UTL_atomic_fifo<ins_checksum_result*>* s_checksum_result_fifo = nullptr;
ins_checksum_reader* s_checksum_reader = nullptr;
ins_checksum_calc* s_checksum_calc = nullptr;
int s_checksum_in = 0;   // requests written
int s_checksum_out = 0;  // results read (or requests taken back by the kill)

// The last failed check; overwritten by each failure, never cleared.
err_code_t checksum_err_num = 0;
std::string checksum_err_msg;

// Stages first (each sends its sentinels and joins), then the queues.
void destroy_pipeline() {
  delete s_checksum_reader;
  s_checksum_reader = nullptr;
  delete s_checksum_calc;
  s_checksum_calc = nullptr;
  delete s_checksum_req_fifo;
  s_checksum_req_fifo = nullptr;
  delete s_checksum_data_fifo;
  s_checksum_data_fifo = nullptr;
  delete s_checksum_result_fifo;
  s_checksum_result_fifo = nullptr;
}

// An empty destination counts as none: it would name the application's own
// folder.
bool have_destination() {
  return !dest_dir_path.empty() && dir_exists(dest_dir_path);
}

}  // namespace

int checksum_directory(int& next, int existence_only, float& progress) {
  const int total = static_cast<int>(sim_info.files.size());
  if (!have_destination()) {
    for (file_history_struct& h : sim_info.files) {
      if (h.versions.empty()) continue;
      file_version_struct& v = h.versions.back();
      v.ondisk_signature = "NONE";
      v.unchanged = v.signature == "NONE" ? 1 : 0;
      v.check_err = 0;
    }
    return 1;
  }

  if (s_checksum_reader == nullptr) {
    s_checksum_req_fifo = new UTL_atomic_fifo<ins_checksum_req*>(k_checksum_fifo_capacity);
    s_checksum_data_fifo = new UTL_atomic_fifo<ins_checksum_data*>(k_checksum_fifo_capacity);
    s_checksum_result_fifo = new UTL_atomic_fifo<ins_checksum_result*>(k_checksum_fifo_capacity);
    s_checksum_reader = new ins_checksum_reader(s_checksum_req_fifo, s_checksum_data_fifo);
    s_checksum_calc = new ins_checksum_calc(s_checksum_data_fifo, s_checksum_result_fifo);
    s_checksum_out = 0;
    s_checksum_in = 0;
  }

  if (next < 0) next = 0;
  while (next < total) {
    file_history_struct& h = sim_info.files[static_cast<size_t>(next)];
    if (ins_is_wanted(h)) {
      // Set before the stages see the entry: the failure of an earlier pass
      // says nothing of this one.
      h.versions.back().check_err = 0;
      ins_checksum_req* req = new ins_checksum_req;
      req->entry = next;
      req->existence_only = existence_only;
      if (!s_checksum_req_fifo->write(req, 0)) {  // full: this entry again next step
        delete req;
        break;
      }
      ++s_checksum_in;
    }
    ++next;
  }

  progress = total > 0 ? static_cast<float>(next) / static_cast<float>(total) : 0.0f;

  ins_checksum_result* result = nullptr;
  while (s_checksum_result_fifo->read(result, 0)) {
    ++s_checksum_out;
    log_err(result->err);
    if (result->err.code != 0) {
      // The entry keeps why it could not be checked: choosing takes it as
      // neither present nor unchanged, whoever goes on past this failure.
      sim_info.files[static_cast<size_t>(result->entry)].versions.back().check_err =
          result->err.code;
      checksum_err_num = result->err.code;
      checksum_err_msg = result->err.path;
      delete result;
      return 2;
    }
    delete result;
  }

  if (next >= total && s_checksum_in == s_checksum_out) {
    destroy_pipeline();
    s_checksum_in = 0;
    s_checksum_out = 0;
    return 1;
  }
  return 0;
}

int checksum_directory_kill() {
  if (s_checksum_reader == nullptr) return 1;
  // Requests no stage has taken yet come back at once; they would only be
  // read and thrown away.
  ins_checksum_req* req = nullptr;
  while (s_checksum_req_fifo->read(req, 0)) {
    delete req;
    ++s_checksum_out;
  }
  while (s_checksum_out < s_checksum_in) {
    ins_checksum_result* result = nullptr;
    s_checksum_result_fifo->read(result, -1);
    log_err(result->err);
    delete result;
    ++s_checksum_out;
  }
  destroy_pipeline();
  s_checksum_in = 0;
  s_checksum_out = 0;
  return 1;
}

err_code_t checksum_get_error(std::string& path) {
  path = checksum_err_msg;
  return checksum_err_num;
}

bool checksum_pipeline_exists() {
  return s_checksum_reader != nullptr;
}

ins_settle_pass::ins_settle_pass(std::vector<sim_info_struct> releases, const ins_filter_t& filter)
    : releases_(std::move(releases)), filter_(filter) {
  sim_info_struct merged;
  std::unordered_set<std::string> seen;
  for (const sim_info_struct& one : releases_)
    for (const file_history_struct& h : one.files) {
      if (!ins_filter_admits(filter_, h) || !seen.insert(h.versions.back().path).second) continue;
      file_history_struct entry;
      entry.versions.push_back(h.versions.back());
      // Admitted for the system already: the flags alone decide below.
      entry.versions.back().os = 0;
      merged.files.push_back(std::move(entry));
    }
  total_ = static_cast<int>(merged.files.size());
  held_ = std::move(sim_info);
  sim_info = std::move(merged);
  held_want_sim_ = g_want_sim;
  held_want_scenery_ = g_want_scenery;
  g_want_sim = filter_.sim ? 1 : 0;
  g_want_scenery = filter_.scenery ? 1 : 0;
  running_ = true;
}

ins_settle_pass::~ins_settle_pass() {
  if (running_) {
    checksum_directory_kill();
    put_back();
  }
}

void ins_settle_pass::put_back() {
  sim_info = std::move(held_);
  held_ = sim_info_struct();
  g_want_sim = held_want_sim_;
  g_want_scenery = held_want_scenery_;
  running_ = false;
}

int ins_settle_pass::step() {
  if (!running_) return 1;
  float progress = 0;
  if (checksum_directory(next_, 0, progress) != 1) return 0;
  std::map<std::string, std::string> found;
  for (const file_history_struct& h : sim_info.files) {
    const file_version_struct& v = h.versions.back();
    if (v.check_err == 0 && !v.ondisk_signature.empty()) found[v.path] = v.ondisk_signature;
  }
  put_back();
  best_ = ins_best_fitting_releases(releases_, found, filter_);
  return 1;
}
