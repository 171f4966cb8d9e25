#pragma once

namespace virodo::detail {

// For the bench only: drops the kept covers, so that a page shown for the first time paints its covers.
void forgetCoverPictures();

} // namespace virodo::detail
