// The refusal where other machines cannot be seen (see share_check.h).
#include "core/share_check.h"

#include "engine/error.h"

namespace engine::core {

ShareView ViewOfDirectory(FileSystem& fs, const std::string& dir) {
  return ViewOf(fs.DescribeMount(dir), /*locks_handed_on=*/false, KernelRelease());
}

void RequireOthersSeen(FileSystem& fs, const std::string& dir, const std::string& table_path,
                       File& locked, bool alone) {
  if (alone) return;
  const MountInfo mount = fs.DescribeMount(dir);
  // Only a FUSE daemon may take the locks itself; asking costs a look at
  // every lock of the machine, so only there.
  const bool fuse = mount.type == "fuse" || mount.type.compare(0, 5, "fuse.") == 0;
  const ShareView view = ViewOf(mount, fuse && locked.LocksHandedOn(), KernelRelease());
  if (view.others_seen()) return;
  // What to do comes before the details: the main window shows the first
  // 255 characters.
  throw Error(ErrorKind::kUnsupported,
              "Cannot use " + table_path +
                  " exclusively: other machines' use of it cannot be seen there; nothing was "
                  "changed. Run it on the file server, or say that nobody else uses it "
                  "(ALONE=yes in aliases.ini or tabledb.ini). It lies on " +
                  view.what + ", where " + view.unseen + " cannot be seen",
              Remedy::kSayAlone);
}

}  // namespace engine::core
