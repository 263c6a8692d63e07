#include "platform/windows/child_process.h"

#include <vector>

namespace quavelin::platform {
namespace {

// An inheritable copy of `original` into `copy`; none when `original` is
// none. False when the copy could not be made.
bool copy_inheritable(HANDLE original, handle& copy) {
  if (original == nullptr || original == INVALID_HANDLE_VALUE) return true;
  HANDLE made = nullptr;
  const HANDLE self = ::GetCurrentProcess();
  if (!::DuplicateHandle(self, original, self, &made, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return false;
  }
  copy = handle(made);
  return true;
}

// The attributes a child is created with. A value set must outlive the list.
class creation_attributes {
 public:
  explicit creation_attributes(DWORD count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_.resize(size);
    const auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (::InitializeProcThreadAttributeList(list, count, 0, &size)) list_ = list;
  }
  ~creation_attributes() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  creation_attributes(const creation_attributes&) = delete;
  creation_attributes& operator=(const creation_attributes&) = delete;

  bool set(DWORD_PTR attribute, void* value, std::size_t size) {
    return ::UpdateProcThreadAttribute(list_, 0, attribute, value, size, nullptr, nullptr);
  }
  // Null when the list could not be made.
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The start itself; on failure `error` holds the reason. The copies and the
// list are gone by the time the caller reads it, so closing them cannot
// change it.
std::optional<child_process> start(const std::wstring& program, std::wstring& command_line,
                                   const standard_handles& standard, DWORD flags, HANDLE job,
                                   DWORD& error) {
  const auto failed = [&error] {
    error = ::GetLastError();
    return std::nullopt;
  };
  handle input;
  handle output;
  handle error_output;
  if (!copy_inheritable(standard.input, input) || !copy_inheritable(standard.output, output) ||
      !copy_inheritable(standard.error, error_output)) {
    return failed();
  }
  std::vector<HANDLE> inherited;
  for (const handle* h : {&input, &output, &error_output}) {
    if (*h) inherited.push_back(h->get());
  }

  HANDLE jobs[] = {job};
  creation_attributes attributes(job != nullptr ? 2 : 1);
  if (attributes.get() == nullptr ||
      !attributes.set(PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                      inherited.size() * sizeof(HANDLE))) {
    return failed();
  }
  child_process child;
  child.started_in_job =
      job != nullptr && attributes.set(PROC_THREAD_ATTRIBUTE_JOB_LIST, jobs, sizeof jobs);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = error_output.get();
  startup.lpAttributeList = attributes.get();
  PROCESS_INFORMATION created{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &created)) {
    return failed();
  }
  child.process = handle(created.hProcess);
  child.thread = handle(created.hThread);
  child.id = created.dwProcessId;
  return child;
}

}  // namespace

std::optional<child_process> start_child_process(const std::wstring& program,
                                                 std::wstring command_line,
                                                 const standard_handles& standard, DWORD flags,
                                                 HANDLE job) {
  DWORD error = ERROR_SUCCESS;
  std::optional<child_process> child = start(program, command_line, standard, flags, job, error);
  if (!child) ::SetLastError(error);
  return child;
}

}  // namespace quavelin::platform
