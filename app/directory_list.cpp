// app/directory_list.cpp: the directory tree and the drive list.
#include "app/directory_list.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStorageInfo>
#include <QStyle>
#include <algorithm>

#include "app/work_list_delegate.h"

namespace app {
namespace {

constexpr int kPathRole = Qt::UserRole + 1;

QString NearestExistingDirectory(const QString& path) {
  QString p = QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(path));
  while (!QFileInfo(p).isDir()) {
    QString up = QFileInfo(p).absolutePath();
    if (up == p) return QDir::rootPath();
    p = up;
  }
  return p;
}

}  // namespace

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(false);
  setIndentation(10);
  setUniformRowHeights(true);
  setItemDelegate(new TFixedHeightDelegate(kItemHeight, this));
  setExpandsOnDoubleClick(false);
  connect(this, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) {
    if (item) SetDirectory(item->data(0, kPathRole).toString());
  });
  SetDirectory(QDir::currentPath());
}

void TDirectoryListBox::SetDirectory(const QString& path) {
  directory_ = NearestExistingDirectory(path);
  Fill();
  emit DirectoryChanged(directory_);
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && currentItem()) {
    SetDirectory(currentItem()->data(0, kPathRole).toString());
    e->accept();
    return;
  }
  QTreeWidget::keyPressEvent(e);
}

void TDirectoryListBox::Fill() {
  clear();
  QStyle* st = style();
  const QIcon open_icon = st->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed_icon = st->standardIcon(QStyle::SP_DirClosedIcon);

  // The chain from the root down to the current directory.
  QStringList chain;
  for (QString p = directory_;;) {
    chain.prepend(p);
    QString up = QFileInfo(p).absolutePath();
    if (up == p || p == QDir::rootPath()) break;
    p = up;
  }
  QTreeWidgetItem* parent = nullptr;
  QTreeWidgetItem* current = nullptr;
  for (const QString& p : chain) {
    QString name = QFileInfo(p).fileName();
    if (name.isEmpty()) name = QDir::toNativeSeparators(p);
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, name);
    item->setIcon(0, open_icon);
    item->setData(0, kPathRole, p);
    item->setExpanded(true);
    parent = current = item;
  }
  const QStringList subdirs =
      QDir(directory_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
  for (const QString& name : subdirs) {
    auto* item = new QTreeWidgetItem(current);
    item->setText(0, name);
    item->setIcon(0, closed_icon);
    item->setData(0, kPathRole, QDir(directory_).absoluteFilePath(name));
  }
  expandAll();
  setCurrentItem(current);
}

QStringList MountedVolumeRoots() {
  QStringList roots;
  for (const QStorageInfo& v : QStorageInfo::mountedVolumes())
    if (v.isValid() && v.isReady() && !roots.contains(v.rootPath())) roots << v.rootPath();
  const QString root = QDir::rootPath();
  roots.removeAll(root);
  std::sort(roots.begin(), roots.end());
  roots.prepend(root);  // the root is always there, and first
  return roots;
}

TDriveComboBox::TDriveComboBox(QWidget* parent) : QComboBox(parent) {
  setItemDelegate(new TFixedHeightDelegate(TDirectoryListBox::kItemHeight, this));
  const QIcon drive_icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
  for (const QString& r : MountedVolumeRoots()) addItem(drive_icon, QDir::toNativeSeparators(r), r);
  connect(this, &QComboBox::activated, this, [this](int i) {
    if (list_) list_->SetDirectory(itemData(i).toString());
  });
}

void TDriveComboBox::SetDirList(TDirectoryListBox* list) {
  if (list_) disconnect(list_, nullptr, this, nullptr);
  list_ = list;
  if (!list_) return;
  connect(list_, &TDirectoryListBox::DirectoryChanged, this, &TDriveComboBox::ShowVolumeOf);
  ShowVolumeOf(list_->Directory());
}

void TDriveComboBox::ShowVolumeOf(const QString& dir) {
  int best = -1, best_len = -1;
  for (int i = 0; i < count(); ++i) {
    const QString r = itemData(i).toString();
    const bool holds = dir == r || dir.startsWith(r.endsWith('/') ? r : r + QLatin1Char('/'));
    if (holds && r.size() > best_len) {
      best = i;
      best_len = static_cast<int>(r.size());
    }
  }
  setCurrentIndex(best);
}

}  // namespace app
