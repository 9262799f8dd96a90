// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Writing the exports of every delivered frame.
#include "FrameExporter.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>

namespace tarnel::tools {

// Writes the files of each delivered frame on the thread that delivers it, so onFrame returns only
// when they are done. numberOf_ picks the file number or skips the frame, the images are copied
// into a CollectedFrame, and intrinsics_ gives the pinhole for that copy. The first failure stays
// in error_ and makes later frames return early; failed() reads it under the same mutex, while the
// counters are atomics.
FrameExporter::FrameExporter(Options options, std::function<long(int)> numberOf,
                             std::function<Intrinsics(const CollectedFrame&)> intrinsics)
    : options_(std::move(options)), numberOf_(std::move(numberOf)), intrinsics_(std::move(intrinsics)) {}

void FrameExporter::onFrame(const DeliveredImage* depth, const DeliveredImage* ir,
                            const DeliveredImage* colour, int frameIndex, uint64_t timeStamp) {
  ++seen_;
  const long number = numberOf_(frameIndex);
  // A skipped frame is already in seen_, but leaves no files.
  if (number < 0) return;
  {
    // Held only for this check, so failed() does not wait while files are being written.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_.empty()) return;  // after a failure the run is ending
  }
  CollectedFrame frame;
  copyImage(depth, &frame.depth);
  copyImage(ir, &frame.ir);
  copyImage(colour, &frame.colour);
  frame.index = frameIndex;
  frame.timeStamp = timeStamp;
  char prefix[32];
  // Number 42 gives "frame-000042-", which sorts by name up to 999999; larger numbers simply get
  // wider and still fit the buffer.
  std::snprintf(prefix, sizeof prefix, "frame-%06ld-", number);
  const Intrinsics k = intrinsics_(frame);
  std::vector<std::string> files;
  std::string error;
  ExportOptions eo;
  eo.directory = options_.directory;
  eo.prefix = prefix;
  eo.cloudStep = options_.cloudStep;
  eo.writeCloud = options_.writeCloud;
  bool ok = writeExports(frame, k, eo, &files, &error);
  if (ok && options_.pictures) {
    PictureOptions po;
    po.directory = options_.directory;
    po.prefix = prefix;
    // writeExports above has already dealt with the cloud according to the options.
    po.writeCloud = false;
    PictureResult r;
    ok = writePictures(frame, k, po, &r, &error);
    files.insert(files.end(), r.files.begin(), r.files.end());
  } else if (ok && frame.colour.present()) {
    // The colour part as the application received it, losslessly.
    const std::string path = options_.directory + "/" + prefix + "colour.png";
    ok = cv::imwrite(path, colourPicture(frame.colour));
    if (ok)
      files.push_back(path);
    else
      error = "cannot write " + path;
  }
  // Added before the result is tested, so files that a failing frame did write are counted, though
  // the frame is not.
  files_ += files.size();
  if (!ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_.empty()) error_ = error;
    return;
  }
  ++written_;
}

bool FrameExporter::failed(std::string* error) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error_.empty()) return false;
  if (error) *error = error_;
  return true;
}

}  // namespace tarnel::tools
