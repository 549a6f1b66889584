#pragma once
// Text measurers: the pixel size of a text before it is drawn, for layout
// and paint. The deterministic measurer estimates from the font size alone
// (same answer everywhere, no host); the host measurer asks the host's
// interface fonts and falls back to the estimate whenever the host is absent
// or answers out of bounds.
#include <cstdint>
#include <string_view>

#include "qorv_ui/ui_density.h"
#include "qorv_ui/ui_text_options.h"

namespace qorv_host_api {
class ProductHost;
}

namespace qorv_ui {

struct UiTextMetrics {
  std::int32_t width = 0;  // pixels
  std::int32_t height = 0;
  std::uint64_t line_count = 0;
  std::int32_t baseline = 0;  // pixels from the top of the first line
  bool operator==(const UiTextMetrics&) const = default;
};

class UiTextMeasurer {
 public:
  // `text` with `style` wrapped within `max_width` pixels (kUiUnbounded:
  // no wrapping) at `density`; `max_lines` below 0 means no limit, 0 counts
  // as 1. Never fails.
  virtual UiTextMetrics measure(std::string_view text, const UiTextStyle& style, std::int32_t max_width,
                                UiDensity density, std::int32_t max_lines) = 0;
  // Changes whenever the same inputs could measure differently; a document
  // lays everything out again when it does.
  virtual std::uint64_t metrics_revision() const = 0;

 protected:
  ~UiTextMeasurer() = default;
};

// A monospaced estimate: each UTF-16 code unit advances 0.6 x the font's
// pixel size plus the letter spacing; lines break at line feeds and at the
// characters that fit the width. Revision 0.
class DeterministicUiTextMeasurer final : public UiTextMeasurer {
 public:
  UiTextMetrics measure(std::string_view text, const UiTextStyle& style, std::int32_t max_width, UiDensity density,
                        std::int32_t max_lines) override;
  std::uint64_t metrics_revision() const override { return 0; }
};

// Measures through ProductHost::measure_text in host pixels (`host_scale`
// host pixels per interface pixel) and converts back; any refusal or
// out-of-bounds answer gives the deterministic estimate. The host must
// outlive the measurer.
class HostUiTextMeasurer final : public UiTextMeasurer {
 public:
  HostUiTextMeasurer(qorv_host_api::ProductHost& host, float host_scale, bool host_available)
      : host_(&host), host_scale_(host_scale), host_available_(host_available) {}

  UiTextMetrics measure(std::string_view text, const UiTextStyle& style, std::int32_t max_width, UiDensity density,
                        std::int32_t max_lines) override;
  // The bits of host_scale times 2, plus 1 while the host is available.
  std::uint64_t metrics_revision() const override;

  float host_scale() const { return host_scale_; }
  bool host_available() const { return host_available_; }
  void set_host_scale(float host_scale) { host_scale_ = host_scale; }
  void set_host_available(bool available) { host_available_ = available; }

 private:
  qorv_host_api::ProductHost* host_;
  float host_scale_;
  bool host_available_;
};

}  // namespace qorv_ui
