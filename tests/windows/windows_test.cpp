// What only Windows can show: the loads' threads are real Windows threads, and the program's
// resources (icon and manifest, linked into this test program) work when the system loads them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "work/parallel.h"

namespace {

// Every part waits until all of them have started, so the run passes only when each part
// has a thread of its own at the same time; a pool that could start no thread would run
// the parts one after the other and time out here.
TEST(WindowsThreads, PartsRunTogetherOnThreadsOfTheirOwn) {
  grid::WorkerPool workers({.maxThreads = 8});
  for (const unsigned threads : {2u, 4u, 8u}) {
    std::mutex mutex;
    std::condition_variable arrived;
    unsigned waiting = 0;
    bool allThere = true;
    std::set<DWORD> ids;
    workers.Run(grid::ParallelPlan{threads, threads}, [&](std::size_t) {
      std::unique_lock<std::mutex> lock(mutex);
      ids.insert(GetCurrentThreadId());
      ++waiting;
      arrived.notify_all();
      if (!arrived.wait_for(lock, std::chrono::seconds(20), [&] { return waiting == threads; })) {
        allThere = false;
      }
    });
    EXPECT_TRUE(allThere) << threads << " threads";
    EXPECT_EQ(ids.size(), threads);
    EXPECT_TRUE(ids.count(GetCurrentThreadId()) == 1) << "the calling thread takes parts too";
  }
}

// The icon group under its name in the resource script, each of its six sizes found by the
// system's own lookup and made into an icon of that size.
TEST(WindowsResources, IconGroupGivesAnIconOfEverySize) {
  HMODULE self = GetModuleHandleW(nullptr);
  HRSRC group = FindResourceW(self, L"IDI_ICON1", MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(group, nullptr) << GetLastError();
  auto* directory = static_cast<BYTE*>(LockResource(LoadResource(self, group)));
  ASSERT_NE(directory, nullptr);
  std::set<int> ids;
  for (const int size : {16, 32, 48, 64, 128, 256}) {
    const int id = LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
    ASSERT_NE(id, 0) << size;
    ids.insert(id);
    HRSRC image = FindResourceW(self, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));  // RT_ICON
    ASSERT_NE(image, nullptr) << size;
    auto* bytes = static_cast<BYTE*>(LockResource(LoadResource(self, image)));
    HICON icon = CreateIconFromResourceEx(bytes, SizeofResource(self, image), TRUE, 0x00030000, size,
                                          size, LR_DEFAULTCOLOR);
    ASSERT_NE(icon, nullptr) << size << " error " << GetLastError();
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP colour{};
    ASSERT_NE(info.hbmColor, nullptr) << size << ": no colour bitmap";
    GetObjectW(info.hbmColor, sizeof colour, &colour);
    EXPECT_EQ(colour.bmWidth, size);
    EXPECT_EQ(colour.bmHeight, size);
    EXPECT_EQ(colour.bmBitsPixel, 32) << size;
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
  EXPECT_EQ(ids.size(), 6u) << "two sizes share an image";
}

// The manifest is the process's: the common controls it loads are those of the version 6
// assembly. (Wine's copy there reports version 5.81 from DllGetVersion, so the place is what
// tells.) Its run level, as the system reads the manifest, is the caller's.
TEST(WindowsResources, ManifestGivesCommonControls6AndTheCallersLevel) {
  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  ASSERT_NE(comctl, nullptr);
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(comctl, path.data(), MAX_PATH));
  FreeLibrary(comctl);
  for (wchar_t& c : path) c = static_cast<wchar_t>(std::towlower(c));
  EXPECT_NE(path.find(L"\\winsxs\\"), std::wstring::npos) << std::string(path.begin(), path.end());
  EXPECT_NE(path.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6."), std::wstring::npos)
      << std::string(path.begin(), path.end());

  ACTCTXW request{};
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.hModule = GetModuleHandleW(nullptr);
  request.lpResourceName = MAKEINTRESOURCEW(1);  // the one the system takes for the process
  HANDLE context = CreateActCtxW(&request);
  ASSERT_NE(context, INVALID_HANDLE_VALUE) << GetLastError();
  struct RunLevel {
    DWORD ulFlags;
    DWORD RunLevel;  // 1: as invoker
    DWORD UiAccess;
  } level{};
  SIZE_T got = 0;
  EXPECT_TRUE(QueryActCtxW(0, context, nullptr, 5 /* RunlevelInformationInActivationContext */, &level,
                           sizeof level, &got))
      << GetLastError();
  ReleaseActCtx(context);
  EXPECT_EQ(level.RunLevel, 1u);
  EXPECT_EQ(level.UiAccess, 0u);
}

}  // namespace
