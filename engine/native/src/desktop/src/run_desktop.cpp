// runDesktop: the native side's start-up in its fixed order, the logic
// session's start, the frame loop and the teardown.
#include <vulkan/vulkan.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/callback_tables.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/entry_validation.h"
#include "qorv_entry_abi/render_composition_record.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_native/application_audio.h"
#include "qorv_native/audio_context.h"
#include "qorv_native/sounds.h"
#include "qorv_native/application_context.h"
#include "qorv_native/application_frame.h"
#include "qorv_native/application_host.h"
#include "qorv_native/camera.h"
#include "qorv_native/clipboard.h"
#include "qorv_native/debug_text_overlay.h"
#include "qorv_native/descriptor_sets.h"
#include "qorv_native/desktop_host.h"
#include "qorv_native/desktop_input.h"
#include "qorv_native/desktop_residency.h"
#include "qorv_native/display_pass.h"
#include "qorv_native/entity.h"
#include "qorv_native/environment_flag.h"
#include "qorv_native/explosion_fx_renderer.h"
#include "qorv_native/frame_context.h"
#include "qorv_native/frame_pacing.h"
#include "qorv_native/frontend_fade_evidence.h"
#include "qorv_native/gameplay_recording.h"
#include "qorv_native/gameplay_screenshots.h"
#include "qorv_native/gpu_frame_timer.h"
#include "qorv_native/host_context.h"
#include "qorv_native/small_services.h"
#include "qorv_native/particle_pass.h"
#include "qorv_native/renderer_device_services.h"
#include "qorv_native/platform_activity.h"
#include "qorv_native/post_process.h"
#include "qorv_native/presentation_bridge.h"
#include "qorv_native/primary_pass.h"
#include "qorv_native/render_resources.h"
#include "qorv_native/render_visibility.h"
#include "qorv_native/runtime_performance.h"
#include "qorv_native/scene_lighting.h"
#include "qorv_native/shadow_pass.h"
#include "qorv_native/shutdown_signals.h"
#include "qorv_native/swapchain.h"
#include "qorv_native/swapchain_generation.h"
#include "qorv_native/tessivar_capture.h"
#include "qorv_native/ui_renderer.h"
#include "qorv_native/ui_text.h"
#include "qorv_native/vulkan_device_context.h"
#include "qorv_native/weapon_fx_renderer.h"
#include "qorv_native/window_events.h"
#include "qorv_native/window_services.h"
#include "qorv_native/world_ui_panel.h"
#include "runtime_perf_feed.h"
#include "veva_varu/numeric.h"

namespace qorv_native {
namespace {

namespace b = qorv_entry_abi::bytes;
namespace cap = qorv_host_api::capability;
using Raw = qorv_entry_abi::RawApplicationDescriptorV1;

// These values serve both as start_up's result and as runDesktop's return value. 0 lets run enter
// the loop; any other start-up value is returned after release_start_up. In start_up, 2 refuses
// the entry, composition or fonts, -1 reports an object that could not be made, and 1 reports a
// recording scope that could not be configured. tear_down ends with 0 or 1.
constexpr int kStatusClean = 0;
constexpr int kStatusFailure = 1;
constexpr int kStatusInvalid = 2;
constexpr int kStatusStartup = -1;
// The largest 64-bit value is what Vulkan defines as waiting without a timeout in
// vkAcquireNextImageKHR. The frame context's completion waits are given the same value, so a fence
// that nothing signals would hold them for good.
constexpr std::uint64_t kNoTimeout = std::numeric_limits<std::uint64_t>::max();
// Handed to the event wait of a suspended iteration, in seconds. It stands in for drawing and
// pacing there: at 0.05 a quiet window turns the loop about twenty times a second, and each turn
// checks for a shutdown again.
constexpr double kSuspendedWaitSeconds = 0.05;
constexpr std::uint32_t kKindWindowedClient = 1;

constexpr const char* kPrimaryFont = "assets/fonts/InterVariable.ttf";
// The order is part of the contract: start_up expects the first entry to register as 1 and the
// second as 2, so swapping or inserting fonts means changing that check as well.
constexpr const char* kFallbackFonts[] = {"assets/fonts/NotoSansArabicVariable.ttf",
                                          "assets/fonts/NotoSansSymbols2-Regular.ttf"};

// What the loop fills each frame and the performance recorder reads, made
// once at start-up.
struct RuntimeWorkspace {
  RuntimePerf perf;
  // Opened with the frame number, then marked 0 to 13 in ascending order as the frame moves
  // through its stages, and closed by the work and pacing finishes. A frame that returns early
  // never reaches its later marks or the recorder's final call.
  RuntimeFrameTiming timing;
  FixedPhysicsTiming fixedPhysics;
  RuntimePerfDesktop desktop;
  GpuFrameTiming gpu;
  LocalLightingTelemetry localLighting;
  // Carried from one frame to the next, unlike the block built from it. It is reset when a build
  // is invalid, so the next build does not continue from a bad selection.
  LocalLightingSelection localSelection;
  // Rebuilt from zero for every synchronised frame. Two fields are read back by byte offset: the
  // global light count, a 32-bit integer at 352, and the scene opacity, a float at 356. A change
  // of the block's layout must carry over to both reads.
  alignas(16) std::uint8_t lightingBlock[kLightingBlockBytes] = {};
  // All zero when the build was invalid or local lighting is switched off. The primary pass
  // receives this block either way.
  alignas(16) std::uint8_t localLightingBlock[kLocalLightingBlockBytes] = {};
  // A staging copy: the capture writes the thumbnail here and the interface renderer is handed the
  // same bytes at once, in the export step of frame().
  std::uint8_t screenshotThumbnail[kThumbnailBytes] = {};
};

// One run of the desktop host. run() goes from start_up to start_session, repeats frame() and ends
// in tear_down, while a failed start_up goes to release_start_up instead. The stages talk through
// members: passes leave their results for append_passes and submit_and_present, and failures leave
// reason_, nativeFailure_ and a shutdown request for the loop and the exit line.
class DesktopRun {
 public:
  // Copies the two fixed-size names out of the descriptor, because they are printed and passed on
  // as C strings. The member arrays are one byte longer and start as zeros, so a name that fills
  // its whole field still ends in a NUL. The copy precedes start_up's validation, so the
  // descriptor must be readable over both fields from the outset.
  DesktopRun(ApplicationHostContext* host, const void* descriptor, const void* entry,
             const DesktopLaunchRecord* record)
      : host_(host), descriptor_(descriptor), entry_(entry), record_(record) {
    std::memcpy(identity_, static_cast<const std::uint8_t*>(descriptor) + Raw::kIdentityOffset,
                Raw::kIdentityBytes);
    std::memcpy(displayName_, static_cast<const std::uint8_t*>(descriptor) + Raw::kDisplayNameOffset,
                Raw::kDisplayNameBytes);
  }

  // Returns the process status. tear_down expects a complete start-up, since it uses application_
  // and workspace_ without testing them, which is why a failed start-up takes the other way out.
  int run() {
    const int started = start_up();
    if (started != kStatusClean) {
      release_start_up();
      return started;
    }
    start_session();
    // The conditions are tested before the first frame too. When start_session fails it requests a
    // shutdown, so no frame runs and tear_down prints its exit line with frames=0.
    while (!shutdownRequested() && !windowShouldClose(window())) {
      // False ends the loop at once. Several failures inside a frame return true after requesting
      // a shutdown, and those end at the loop condition instead.
      if (!frame()) break;
    }
    return tear_down();
  }

 private:
  // The window belongs to the device context, so this gives null until createApplication has
  // succeeded. Steps of start_up that need a window must come after it.
  GLFWwindow* window() const {
    return application_ != nullptr && application_->deviceContext != nullptr ? application_->deviceContext->window
                                                                             : nullptr;
  }
  bool has_stage(std::uint32_t stage) const { return renderCompositionHasStage(composition_, stage); }
  std::uint64_t capabilities() const { return b::load_u64(descriptor_, Raw::kCapabilitiesOffset); }
  // The field is an offset into the host's own storage, not a copy. The result stays good as long
  // as that storage does, and the text there must end in a NUL because callers pass it on as a C
  // string.
  const char* storage_text(std::size_t field) const {
    return reinterpret_cast<const char*>(host_->storage.data() + field);
  }

  // Releases nothing itself. start_up returns the status at once and run() does the clean-up, so a
  // failing step needs no undo code of its own.
  int fail_start(const char* message, int status) {
    std::fputs(message, stderr);
    return status;
  }

  // A native failure of the frame: its line, a shutdown request and the mark.
  bool native_failure(const char* message) {
    // fputs adds no newline, so messages bring their own. Two callers pass an empty message:
    // nothing is printed, but the shutdown request and the mark still take effect. The false
    // result lets a bool stage return this call directly.
    std::fputs(message, stderr);
    requestShutdown();
    // tear_down turns this mark into applicationStatus=1. reason_ is left alone, so a run that was
    // going normally gets its reason worked out there.
    nativeFailure_ = true;
    return false;
  }
  // The same path as native_failure for failures that carry a number. The format must hold exactly
  // one %d, which is where the VkResult or other code goes.
  bool native_failure_code(const char* format, int code) {
    std::fprintf(stderr, format, code);
    requestShutdown();
    nativeFailure_ = true;
    return false;
  }
  // A failure with its own exit reason.
  bool reason_failure(const char* reason) {
    // The pointer is stored, not the text, so the string has to live until tear_down prints it;
    // the callers pass literals. nativeFailure_ is not set here, so the exit status rests on this
    // reason and on the host's last_status.
    reason_ = reason;
    requestShutdown();
    return false;
  }

  // Builds everything that exists before the logic session. Each object goes into its member as
  // soon as it is made, so a return at any point leaves release_start_up able to tell what exists.
  // Later steps lean on earlier ones, so the order matters: the window comes with the application
  // context, and the capture needs the described generation.
  int start_up() {
    // Entry, banner, composition.
    const auto e = qorv_entry_abi::entry_table::decode(entry_);
    // Kept for the whole run: a null audio table or a null residency function later decides
    // whether that service is set up at all.
    functions_ = e;
    // No record at all is a valid launch. One that is given must be version 1 and at least 32
    // bytes: version 1 with size 40 passes, while size 24 or version 2 is refused.
    const bool recordValid = record_ == nullptr || (record_->version == 1 && record_->size >= 32);
    if (qorvApplicationEntryValidateV1(descriptor_, entry_, kDesktopHostCapabilities) != 0 ||
        b::load_u32(descriptor_, Raw::kKindOffset) != kKindWindowedClient || !recordValid) {
      return fail_start("[desktop-host] invalid application entry or launch configuration\n", kStatusInvalid);
    }
    std::printf("[desktop-host] application=\"%s\" lifecycle=bounded-v1\n", identity_);
    // Standard output is usually fully buffered when it goes to a pipe or a file, so status lines
    // are flushed to reach a reader while the run is still going.
    std::fflush(stdout);
    // The version and size are written before the callback runs, so the application can see which
    // record it is filling; the rest starts as zeros.
    alignas(8) std::uint8_t record[qorv_entry_abi::render_composition::kSize] = {};
    b::store_u32(record, 0, qorv_entry_abi::render_composition::kVersion);
    b::store_u32(record, 4, qorv_entry_abi::render_composition::kSize);
    using CompositionCallback = std::uint32_t (*)(void*);
    const auto callback = b::load_function<CompositionCallback>(e.presentation,
                                                                qorv_entry_abi::presentation_table::kComposition);
    // The three tests run in this order and stop at the first failure: a missing callback is not
    // called, and a record whose callback returned non-zero is not decoded. Success fills
    // composition_, which has_stage reads from then on.
    if (callback == nullptr || callback(record) != 0 || !renderCompositionFromRecord(record, &composition_)) {
      return fail_start("Application supplied an invalid render composition\n", kStatusInvalid);
    }

    // Interface fonts.
    if (!uiTextInitialize(kPrimaryFont)) {
      return fail_start("[ui-text] required primary UI font could not be initialized\n", kStatusInvalid);
    }
    // Set between the primary font and the fallbacks on purpose: if a fallback is refused,
    // release_start_up must still shut the text system down, but not when the primary font itself
    // failed.
    textStarted_ = true;
    // Registration returns a number that must match the font's place in the list, so a font that
    // loads under another number also ends the start-up. When the first is refused the second is
    // not tried.
    if (uiTextRegisterFallbackFont(kFallbackFonts[0]) != 1 || uiTextRegisterFallbackFont(kFallbackFonts[1]) != 2) {
      return fail_start("[ui-text] required packaged fallback fonts could not be initialized\n", kStatusInvalid);
    }
    // The logic measures its interface text with these fonts, and reaches
    // the clipboard through the window.
    host_->text_measurement_api = &uiTextHostMeasurementApi;
    host_->clipboard_api = &clipboardHostApi;

    // Application context, recording scope, the first generation.
    application_ = createApplication(composition_, (capabilities() & cap::kAudioCallbacks) != 0, displayName_);
    if (application_ == nullptr) return fail_start("Failed to create the application context\n", kStatusStartup);
    if ((capabilities() & cap::kGameplayRecording) != 0) {
      // Configured after the application context because it takes the window. A refusal ends the
      // start-up, whereas a platform without recording support is merely reported as
      // supported=false.
      if (!gameplayRecordingConfigure(window(), storage_text(storage::kRecordingsRoot),
                                      storage_text(storage::kRecordingPrefix))) {
        return fail_start("[recording] failed to configure application recording scope\n", kStatusFailure);
      }
      std::fprintf(stderr, "[recording] configured=true supported=%s\n",
                   gameplayRecordingIsSupported() ? "true" : "false");
    }
    // generation_ describes the swapchain the passes record against. Every later
    // recreateRuntimeSwapchain call receives it too, so that the description and the real
    // swapchain change together.
    if (!applicationDescribeSwapchainGeneration(application_, &generation_)) {
      return fail_start("Failed to describe the initial swapchain generation\n", kStatusStartup);
    }

    // Overlay, effects, frame context, particles, bridges, audio.
    debugTextOverlayInitialize(&overlay_);
    if (has_stage(render_stage::kWeaponEffects)) {
      // The one optional renderer here: if it cannot be made, weaponFx_ stays null, a line is
      // printed and the run goes on. The later uses test the pointer, not just the stage.
      weaponFx_ = createWeaponFxRenderer(
          WeaponFxRendererCreateInfo{application_->services, primaryPassRenderPass(application_->primaryPass)});
      if (weaponFx_ == nullptr) {
        std::fputs("[weapon-fx] procedural renderer unavailable; continuing without weapon presentation\n", stderr);
      }
    }
    frame_ = frameContextCreate(application_->services, 0);
    if (frame_ == nullptr) return fail_start("Failed to create frame synchronization objects\n", kStatusStartup);
    if (has_stage(render_stage::kParticles)) {
      // particles_ stays null when the composition has no particle stage. From here on the null
      // test stands for the stage test, so a pass that should exist but could not be made has to
      // end the start-up.
      particles_ = createParticlePass(application_->services);
      if (particles_ == nullptr) return fail_start("Failed to create the particle pass owner\n", kStatusStartup);
    }
    if (!applicationFrameInitialize(&frameRecord_, nullptr)) {
      return fail_start("Failed to allocate the fixed application frame\n", kStatusStartup);
    }
    // Set once the record is initialised. Until then release_start_up passes on a null pointer
    // rather than the address of a record that was never set up.
    applicationFrame_ = &frameRecord_;
    defaultLights_ = defaultApplicationLights();
    presentation_ = qorvApplicationPresentationInitialize(application_);
    if (presentation_ == nullptr) {
      return fail_start("Failed to allocate application presentation storage\n", kStatusStartup);
    }
    if (functions_.audio != nullptr) {
      // Depends on the entry's audio table, not on whether an audio context exists. update_logic
      // tests the same table before it uses audio_.
      audio_ = applicationAudioCreate();
      if (audio_ == nullptr) return fail_start("Failed to allocate application audio storage\n", kStatusStartup);
    }

    // Window size, evidence, panel, screenshots, run switches.
    windowSize(window(), &windowWidth_, &windowHeight_);
    frontendFadeEvidenceInitialize(&fadeEvidence_);
    panelVisible_ = debugTextOverlayInitialVisibility(environmentFlagEnabled("QORV_SHOW_PERFORMANCE_PANEL"),
                                                      environmentFlagEnabled("QORV_HIDE_STATS"));
    gameplayScreenshotInitialize(&screenshots_);
    gameplayScreenshotFeedbackInitialize(&feedback_);
    std::printf("[performance-panel] visible=%s input=startup\n", panelVisible_ ? "true" : "false");
    std::fflush(stdout);
    // The two evidence switches are looked at only when TESSIVAR_CANDIDATE is on. Without it both
    // flags stay false, whatever the other variables say.
    if (environmentFlagEnabled("TESSIVAR_CANDIDATE")) {
      particleSubmissionEvidence_ = environmentFlagEnabled("QORV_PARTICLE_SUBMISSION_ACCEPTANCE");
      particleLifecycleEvidence_ = environmentFlagEnabled("QORV_PARTICLE_LIFECYCLE_ACCEPTANCE");
    }
    // Lifecycle evidence needs swapchain replacements during the run, so it turns the stress on by
    // itself. start_session then picks the frames at which they happen.
    swapchainStress_ = environmentFlagEnabled("QORV_SWAPCHAIN_STRESS") || particleLifecycleEvidence_;
    // 0 means no limit; frame() tests for it before comparing.
    frameLimit_ = environmentPositiveInteger("QORV_MAX_FRAMES");

    // Camera, visibility, frame export, workspace.
    defaultCamera_ = createDefaultCamera();
    if (defaultCamera_ == nullptr) return fail_start("Failed to allocate the default camera\n", kStatusStartup);
    // The default camera only fills a gap. Since two pointers may now name the same camera, both
    // clean-up paths compare them before destroying it.
    if (application_->camera == nullptr) application_->camera = defaultCamera_;
    const bool culling = renderMeshCullingEnabledForMode(std::getenv("QORV_RENDER_MESH_CULLING"));
    // The result is held back so that the culling line is printed even when the allocation failed.
    const bool listed = renderVisibleEntityListInitialize(&visible_, kVisibleEntityCapacity, culling);
    std::fprintf(stderr, "[mesh-culling] scope=camera enabled=%u\n", culling ? 1u : 0u);
    if (!listed) return fail_start("Failed to allocate the bounded render visibility list\n", kStatusStartup);
    capture_ = tessivarCaptureCreate(TessivarCaptureCreateInfo{application_->services, &generation_});
    if (capture_ == nullptr) return fail_start("Failed to create renderer-owned capture pass\n", kStatusStartup);
    // The empty parentheses zero the plain members, and nothrow turns a lack of memory into a null
    // pointer and an ordinary start-up status instead of an exception.
    workspace_ = new (std::nothrow) RuntimeWorkspace();
    if (workspace_ == nullptr) {
      return fail_start("Failed to allocate the desktop host runtime workspace\n", kStatusStartup);
    }
    // The graphics state the logic reads.
    host_->graphics_active_tier = application_->quality.tier;
    host_->graphics_fallback_mask = application_->quality.fallback;
    return kStatusClean;
  }

  // Destroys what a failed start-up made, newest first, and ends the window
  // system.
  void release_start_up() {
    // The calls are made without asking how far start_up came, so members of objects that were
    // never made are passed as null. The residency is absent because start_session creates it, and
    // that runs only after a complete start-up.
    delete workspace_;
    tessivarCaptureDestroy(capture_);
    renderVisibleEntityListDestroy(&visible_);
    applicationAudioDestroy(audio_);
    qorvApplicationPresentationDestroy(presentation_);
    applicationFrameDestroy(applicationFrame_);
    destroyParticlePass(particles_);
    frameContextDestroy(frame_);
    destroyWeaponFxRenderer(weaponFx_);
    // The application context must not keep a pointer to a camera that is about to be destroyed,
    // as destroyApplication runs after it. A camera other than the default is left in place for
    // the context.
    if (application_ != nullptr && application_->camera == defaultCamera_) application_->camera = nullptr;
    destroyCamera(defaultCamera_);
    destroyApplication(application_);
    if (textStarted_) uiTextShutdown();
    terminateWindowSystem();
  }

  // Residency, the logic session, pacing and the run's switches.
  void start_session() {
    // A residency service needs both functions and the resource-read capability. With any of the
    // three missing, residency_ stays null, which is not an error, and the session is started
    // without one.
    const bool residencyOffered = functions_.install_residency != nullptr && functions_.advance_residency != nullptr &&
                                  (capabilities() & cap::kResourceReads) != 0;
    bool startFailed = false;
    if (residencyOffered) {
      // The application's own audio context is preferred; one lent by the residency side takes its
      // place when the application has none.
      AudioContext* audio = application_->audio != nullptr ? application_->audio : desktopResidencyLentAudioContext();
      residency_ = desktopResidencyCreate(application_->deviceContext, application_->services,
                                          application_->primaryPass, audio);
      if (residency_ == nullptr) {
        // The host never ran, so the status is written here by hand. Being non-zero, it makes
        // tear_down report applicationStatus=1.
        host_->last_status = 4;
        std::fputs("[residency] failed to create desktop device service\n", stderr);
        std::fprintf(stderr, "[application-error] phase=start application=%s status=%d\n", identity_,
                     static_cast<int>(host_->last_status));
        requestShutdown();
        reason_ = "application-initialize-failure";
        // Skips the host's start below. The bootstrap steps after it still run, and run() finds
        // the shutdown request before any frame.
        startFailed = true;
      }
    }
    // The descriptor is in the host only while the session starts. It is released and cleared
    // below whether the start succeeded or not.
    host_->residency_descriptor = desktopResidencyBootstrap(residency_);
    // Only a residency the session installed is advanced.
    advanceResidency_ = host_->residency_descriptor != nullptr;
    if (!startFailed) {
      // Without a launch record the session starts with no bindings table, no plan and a length of
      // 0.
      const void* table = record_ != nullptr ? record_->contentBindingsTable : nullptr;
      const std::uint8_t* plan = record_ != nullptr ? record_->launchPlan : nullptr;
      const auto length = record_ != nullptr ? static_cast<std::uint32_t>(record_->launchPlanLength) : 0u;
      if (qorvApplicationHostStart(host_, descriptor_, entry_, table, plan, length)) {
        std::printf("[application-v1] application=%s phase=running\n", identity_);
        std::fflush(stdout);
        // This value is a marker for a normal run. tear_down replaces it with the actual cause of
        // the stop, while any other reason set during the run is printed as it stands.
        reason_ = "running";
      } else {
        std::fprintf(stderr, "[application-error] phase=start application=%s status=%d\n", identity_,
                     static_cast<int>(host_->last_status));
        requestShutdown();
        reason_ = "application-initialize-failure";
      }
    }
    // Released only after the start has returned, as the session may read the bootstrap during it.
    // The host's pointer is cleared next so that nothing follows it later.
    desktopResidencyReleaseBootstrap(residency_);
    host_->residency_descriptor = nullptr;

    // The timer is obtained from frame_ and has no destroy call of its own in this class, so it
    // must not be used once the frame context is gone.
    timer_ = frameContextGpuTimer(frame_);
    const double now = windowSystemTime();
    // FIFO presentation already follows the display's vertical blank, so no rate is proposed for
    // it. The other present modes get a default of 60 Hz, an interval of about 16.7 ms. The
    // environment may replace either value.
    const double defaultHz = application_->deviceContext->presentMode == VK_PRESENT_MODE_FIFO_KHR ? 0.0 : 60.0;
    framePacerInitialize(&pacer_, now, framePacerTargetHzFromEnvironment(defaultHz));
    platformActivityBeginRealtime(&activity_, pacer_.enabled != 0);
    // Read again because the set-up above took time. Starting the pacer and the last frame time
    // from this later reading keeps that time out of the first frame's delta.
    lastFrameTime_ = windowSystemTime();
    framePacerRebase(&pacer_, lastFrameTime_);
    lastWait_ = FramePacerWaitResult{};
    if (pacer_.enabled != 0) {
      std::printf("[frame-pacer] applicationDelta=deadline-slots source=absolute-deadline\n");
      std::fflush(stdout);
    }
    if (particleSubmissionEvidence_) {
      // A fixed delta needs a real interval to copy. At 60 Hz each frame then advances by
      // 0.016666667 seconds, whatever the clock measured. Without an enabled pacer a line is
      // printed and the run goes on with measured deltas.
      if (pacer_.enabled != 0 && pacer_.interval > 0.0) {
        fixedDelta_ = true;
        std::printf(
            "[particle-evidence] mode=fixed-scheduler-and-particle-delta-v1 seconds=%.9f targetHz=%.3f "
            "gate=tessivar+particle-submission\n",
            pacer_.interval, pacer_.target_hz);
        std::fflush(stdout);
      } else {
        std::fputs("[particle-evidence] fixed scheduler/particle delta requires an enabled frame pacer\n", stderr);
      }
    }
    runtimePerfInitialize(&workspace_->perf, environmentFlagEnabled("QORV_PERF_LOG"),
                          environmentFlagEnabled("QORV_PERF_DEFER_INTERVAL_REPORTS"), lastFrameTime_);
    // frame() compares these with its frame number for equality, so each replacement is requested
    // once: at frames 840 and 1080 for the lifecycle run, at 30 and 90 for the plain stress run.
    stressFirst_ = particleLifecycleEvidence_ ? 840 : 30;
    stressSecond_ = particleLifecycleEvidence_ ? 1080 : 90;
    stressProfile_ = particleLifecycleEvidence_ ? "particle-lifecycle-v2" : "renderer-stress-v1";
    // Both switches are needed to turn local lighting off. The text is more than a log label:
    // synchronize_scene compares it to decide whether the built block is used.
    localLightingMode_ = environmentFlagEnabled("TESSIVAR_CANDIDATE") &&
                                 environmentFlagEnabled("QORV_TESSIVAR_DISABLE_LOCAL_LIGHTING")
                             ? "tessivar-disabled"
                             : "world-clustered-v1";
  }

  // False when the frame is not drawn.
  bool drawable_lifecycle(double now) {
    // Compares the window's state with the swapchain's and moves between drawing and suspended.
    // frame() turns a false result into an ordinary next iteration, so neither a hidden window nor
    // a swapchain replacement ends the run by itself.
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    windowFramebufferSize(window(), &framebufferWidth, &framebufferHeight);
    const DrawableState state{windowVisible(window()) ? 1 : 0, windowIconified(window()) ? 1 : 0, framebufferWidth,
                              framebufferHeight, application_->swapchain->width, application_->swapchain->height};
    // The decision depends on whether drawing was already suspended, so the same window state can
    // mean suspend in one iteration and no change in the next.
    const std::int32_t action = evaluateDrawableLifecycle(suspended_ ? 1 : 0, state);
    bool replace = false;
    if (action == drawable_action::kSuspend) {
      std::printf("[drawable] suspended framebuffer=%dx%d swapchain=%ux%u\n", framebufferWidth, framebufferHeight,
                  state.swapchainWidth, state.swapchainHeight);
      std::fflush(stdout);
      suspended_ = true;
    }
    // Also taken in the iteration that has just suspended, since suspended_ was set right above.
    // Moving lastFrameTime_ along each time keeps the hidden period from piling up into one large
    // delta, and the event wait keeps the loop from spinning.
    if (suspended_ && action != drawable_action::kResume && action != drawable_action::kResumeAndRecreate) {
      lastFrameTime_ = now;
      waitWindowEvents(kSuspendedWaitSeconds);
      return false;
    }
    // The clock is read anew, and the pacer and its last wait start over, so deadlines that passed
    // while hidden do not count as missed. If the swapchain still fits, this same iteration goes
    // on to draw.
    if (action == drawable_action::kResume || action == drawable_action::kResumeAndRecreate) {
      lastFrameTime_ = windowSystemTime();
      framePacerRebase(&pacer_, lastFrameTime_);
      lastWait_ = FramePacerWaitResult{};
      suspended_ = false;
      replace = action == drawable_action::kResumeAndRecreate;
      std::printf("[drawable] resumed framebuffer=%dx%d recreate=%s\n", framebufferWidth, framebufferHeight,
                  replace ? "true" : "false");
      std::fflush(stdout);
    } else {
      lastFrameTime_ = now;
      replace = action == drawable_action::kRecreate;
    }
    // The request flag covers replacements asked for elsewhere, such as the stress frames. Nothing
    // is drawn in this iteration; the next one starts with the new generation.
    if (replace || application_->swapchainRecreationRequested != 0) {
      if (!recreateRuntimeSwapchain(application_, &capture_, frame_, &generation_)) {
        requestShutdown();
        nativeFailure_ = true;
      }
      // Replacing a swapchain takes time that belongs to no frame, so the pacer is moved to the
      // present and its last wait is dropped. This also runs after a failed replacement, where the
      // shutdown request ends the loop.
      framePacerRebase(&pacer_, windowSystemTime());
      lastWait_ = FramePacerWaitResult{};
      return false;
    }
    return true;
  }

  // Input, the logic's update and audio.
  bool update_logic(double now, double delta) {
    // The listener takes the camera's position as it stands before this frame's update. Either
    // pointer may be null, and the step is then skipped.
    if (application_->audio != nullptr && application_->camera != nullptr) {
      setListenerPosition(application_->camera->eye[0], application_->camera->eye[1], application_->camera->eye[2]);
    }
    runtimeFrameTimingMark(&workspace_->timing, 1);
    if (application_->explosionRenderer != nullptr) syncExplosionFxRenderer(application_->explosionRenderer, now);
    // Input and the presentation surface are both captured before the update, so the logic works
    // from this frame's state. These two calls report failure as 0, and each failure has its own
    // exit reason.
    if (qorvApplicationHostCaptureDesktopInputV1(host_, window()) == 0) {
      std::fprintf(stderr, "[application-error] phase=input application=%s status=%d\n", identity_,
                   static_cast<int>(host_->last_status));
      return reason_failure("application-input-failure");
    }
    if (qorvApplicationHostCapturePresentationSurfaceV1(host_, application_) == 0) {
      std::fprintf(stderr, "[application-error] phase=presentation-surface application=%s\n", identity_);
      return reason_failure("application-presentation-surface-failure");
    }
    // Three clock readings split the work in two: the logic's update between the first and second,
    // the audio capture between the second and third.
    const double updateStarted = windowSystemTime();
    // The time stays in double precision, while the step is narrowed to a float at the host's
    // boundary.
    if (!qorvApplicationHostUpdate(host_, now, veva_varu::numeric::f64_to_f32(delta))) {
      std::fprintf(stderr, "[application-error] phase=update application=%s status=%d\n", identity_,
                   static_cast<int>(host_->last_status));
      return reason_failure("application-update-failure");
    }
    const double audioStarted = windowSystemTime();
    // Comes after the update so that it can pick up what the update produced. It returns nothing:
    // an audio failure does not end the frame.
    if (functions_.audio != nullptr) capture_audio();
    const double audioEnded = windowSystemTime();
    // Either half reaching 4 ms is enough for the line, and only when performance logging is on.
    // An update of 0.0052 s with 0.001 s of audio prints wallMs=5.2 and audioWallMs=1.0; the first
    // figure does not include the second.
    if (workspace_->perf.logging && (audioStarted - updateStarted >= 0.004 || audioEnded - audioStarted >= 0.004)) {
      std::fprintf(stderr,
                   "[application-update-anomaly] schema=application-update-anomaly-v1 frame=%llu wallMs=%.6f "
                   "audioWallMs=%.6f audioVoices=%u\n",
                   static_cast<unsigned long long>(frames_), (audioStarted - updateStarted) * 1000.0,
                   (audioEnded - audioStarted) * 1000.0, applicationAudioLoadedVoiceCount(audio_));
    }
    workspace_->fixedPhysics = FixedPhysicsTiming{0.0, 0, 0, 0, 1};
    runtimeFrameTimingMark(&workspace_->timing, 2);
    return true;
  }

  // A refused or stopped audio frame silences no more than its own cues: the
  // run goes on, and the failure is printed at the 1st, 2nd, 4th, 8th...
  // time so that a logic failing every frame does not flood the log.
  void capture_audio() {
    // The counter goes up on failures and is not reset by a success, so the printed series follows
    // the total for the run. For example, the third failure is counted silently and the fourth is
    // printed.
    if (applicationAudioCapture(audio_, host_->session.handle, functions_.audio)) return;
    ++audioCaptureFailures_;
    if (audioCaptureFailureReported(audioCaptureFailures_)) {
      std::fprintf(stderr, "[application-error] phase=audio-capture application=%s\n", identity_);
    }
  }

  // The bridge, scene synchronisation and lighting.
  bool synchronize_scene(double now) {
    // applicationFrame_ carries the data through this method: the bridge fills it, the default
    // lights and native overlays are added, and the renderers then read from it. Additions must
    // come before the reader that uses them. This separate timing splits the stage into steps for
    // the anomaly report.
    RuntimeBridgeTiming bridge;
    runtimeBridgeTimingBegin(&bridge);
    if (!applicationFrameCapture(applicationFrame_)) return native_failure("");
    runtimeBridgeTimingMark(&bridge, bridge_step::kFrameCapture);
    // Filled anew each frame from the session and the host. The bridge gets its asset and artifact
    // lookups as functions, with the host as their context.
    PresentationApplicationHost presenting;
    presenting.application = host_->session.handle;
    presenting.entry = host_->session.entry;
    presenting.capabilities = host_->capabilities;
    presenting.resolverContext = host_;
    presenting.resolveAsset = &qorvApplicationHostResolveAssetLocatorV1;
    presenting.resolveArtifact = &qorvApplicationHostResolveArtifactLocatorV1;
    if (!qorvApplicationPresentationCapture(presentation_, &presenting, applicationFrame_,
                                            application_->swapchain->width, application_->swapchain->height)) {
      return reason_failure("presentation-capture-failure");
    }
    runtimeBridgeTimingMark(&bridge, bridge_step::kPresentationCapture);
    // Added after the application's own content has been captured and before the views are
    // synchronised, so that the default lights are part of what the later steps see.
    if (!publishDefaultApplicationLights(applicationFrame_, &defaultLights_)) {
      return reason_failure("application-default-light-capacity");
    }
    runtimeBridgeTimingMark(&bridge, bridge_step::kDefaultLights);
    if (!applicationFrameSynchronizeViews(applicationFrame_)) return reason_failure("presentation-snapshot-failure");
    runtimeBridgeTimingMark(&bridge, bridge_step::kSynchronizeViews);
    windowSize(window(), &windowWidth_, &windowHeight_);
    runtimeBridgeTimingMark(&bridge, bridge_step::kWindowSize);
    const int swapchainWidth = static_cast<int>(application_->swapchain->width);
    const int swapchainHeight = static_cast<int>(application_->swapchain->height);
    // An overlay that does not fit costs the overlay, not the frame: the panel is switched off and
    // the call repeated as hidden. It stays off until F7 turns it on again.
    if (!appendDebugTextOverlay(&overlay_, applicationFrame_, panelVisible_, swapchainWidth, swapchainHeight,
                                windowWidth_, windowHeight_)) {
      std::fputs("[runtime] stats overlay exceeded the ordered UI snapshot; disabling it\n", stderr);
      panelVisible_ = false;
      appendDebugTextOverlay(&overlay_, applicationFrame_, false, swapchainWidth, swapchainHeight, windowWidth_,
                             windowHeight_);
    }
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    windowFramebufferSize(window(), &framebufferWidth, &framebufferHeight);
    // The same policy for the screenshot card: if it does not fit, its state is started afresh,
    // which drops the card, and the frame goes on. Both overlays have to be in place before
    // syncUiRenderer reads the interface commands.
    if (!appendGameplayScreenshotFeedback(&feedback_, storage_text(storage::kScreenshotLabel), applicationFrame_,
                                          framebufferWidth, framebufferHeight, windowWidth_, now, windowHeight_)) {
      std::fputs("[gameplay-screenshot] feedback exceeded the ordered UI snapshot\n", stderr);
      gameplayScreenshotFeedbackInitialize(&feedback_);
    }
    runtimeBridgeTimingMark(&bridge, bridge_step::kNativeUiOverlay);
    // The scene's entities as the bridge synchronised them: their matrices
    // first, then the camera's list.
    const EntityView entities{applicationFrame_->entities.data,
                              static_cast<std::int32_t>(applicationFrame_->synchronizedEntities)};
    for (std::int32_t i = 0; i < entities.count; ++i) applyEntityChanges(entities.entities[i]);
    runtimeBridgeTimingMark(&bridge, bridge_step::kEntityApply);
    if (!renderVisibleEntityListBuild(&visible_, &entities, application_->camera)) {
      return native_failure("Failed to build the renderer visibility list\n");
    }
    runtimeBridgeTimingMark(&bridge, bridge_step::kVisibility);
    const EmitterList emitters = frame_emitters();
    for (std::uint32_t i = 0; i < emitters.count; ++i) applyEmitterChanges(emitters.emitters[i]);
    runtimeBridgeTimingMark(&bridge, bridge_step::kEmitterApply);
    // Telemetry is read on both sides of the synchronisation, so the anomaly report can tell what
    // this one call changed from the running totals.
    UiRendererTelemetry uiBefore;
    UiRendererTelemetry uiAfter;
    getUiRendererTelemetry(application_->interfaceRenderer, &uiBefore);
    if (!syncUiRenderer(application_->interfaceRenderer, applicationFrame_)) {
      return native_failure("[ui-renderer] Failed to synchronize declarative UI commands\n");
    }
    getUiRendererTelemetry(application_->interfaceRenderer, &uiAfter);
    runtimeBridgeTimingMark(&bridge, bridge_step::kUiSynchronize);
    runtimePerfReportBridgeAnomaly(&workspace_->perf, frames_, bridge, entities.count,
                                   static_cast<std::int32_t>(emitters.count), applicationFrame_->uiCommands.count,
                                   uiBefore, uiAfter);
    runtimeFrameTimingMark(&workspace_->timing, 3);
    if (weaponFx_ != nullptr) {
      syncWeaponFxRenderer(weaponFx_, &entities, primaryPassSceneExtent(application_->primaryPass),
                           application_->camera);
    }
    runtimePerfRecordEffects(&workspace_->perf, weaponFx_, application_->explosionRenderer);
    runtimeFrameTimingMark(&workspace_->timing, 4);

    // Lighting: the global block, the explosions' lights, then the local
    // lights of the quality tier.
    const bool refreshShadows = shadowPassShouldRefreshEveryFrame(pacer_.enabled != 0, pacer_.target_hz);
    // The frame stores these as untyped addresses; the cast views them as light pointers without
    // copying. The global and local builds below read the same list.
    const auto* const* lights = reinterpret_cast<const NativeLight* const*>(applicationFrame_->lights.data);
    const auto lightCount = static_cast<std::int32_t>(applicationFrame_->synchronizedLights);
    // Cleared first so that a field the build leaves alone does not keep last frame's value.
    std::memset(workspace_->lightingBlock, 0, sizeof workspace_->lightingBlock);
    const bool lit = buildLightingUBO(workspace_->lightingBlock, application_->camera, lights, lightCount, application_,
                                      &applicationFrame_->shadowFocus, refreshShadows, applicationFrame_->sceneOpacity,
                                      now);
    // The global light count is taken back out of the finished block. Explosion lights are added
    // only when the build succeeded and at least one global light is present, so a block without
    // global lights is left as it is.
    std::int32_t globalLights = 0;
    std::memcpy(&globalLights, workspace_->lightingBlock + 352, sizeof globalLights);
    if (lit && globalLights > 0 && application_->explosionRenderer != nullptr) {
      applyExplosionFxLights(application_->explosionRenderer, workspace_->lightingBlock);
    }
    const bool localDisabled = std::strcmp(localLightingMode_, "tessivar-disabled") == 0;
    const RuntimeClockReading localStarted = runtimeClockRead(clock_kind::kThreadCpu);
    // Built even in the disabled mode, so the source count and validity can still be reported.
    // Zeroing the block afterwards is what really takes the local lights out of the picture.
    const bool valid = buildTransitionedLocalLightingUBO(workspace_->localLightingBlock, &workspace_->localLighting,
                                                         &workspace_->localSelection, application_->camera, lights,
                                                         lightCount, application_->quality.tier);
    if (!valid || localDisabled) {
      std::memset(workspace_->localLightingBlock, 0, sizeof workspace_->localLightingBlock);
      // A merely disabled build keeps its selection; an invalid one must not influence the next
      // frame.
      if (!valid) resetLocalLightingSelection(&workspace_->localSelection);
    }
    // Processor time of this thread, not wall time, covering the build and any clearing of the
    // block.
    const double localSeconds = runtimePerfThreadCpuSecondsSince(localStarted);
    const LocalLightingTelemetry& t = workspace_->localLighting;
    // Logged once per run, at the first frame that has a local light source. In the disabled mode
    // the real source count is shown and the selection figures are forced to 0, for example
    // source=12 selected=0.
    if (t.sourceCount != 0 && !localLightingLogged_) {
      localLightingLogged_ = true;
      const bool selection = !localDisabled;
      std::printf(
          "[local-lighting] mode=%s tier=%s source=%u selected=%u sourceBudget=%u perCluster=%u "
          "populatedClusters=%u references=%u overflow=%u hysteresis=%u fadeOut=%u fadeIn=%u bytes=%u "
          "cellSize=%.3f valid=%d\n",
          localLightingMode_, renderQualityTierName(application_->quality.tier), t.sourceCount,
          selection ? t.selectedCount : 0, selection ? t.sourceBudget : 0, selection ? t.perCluster : 0,
          selection ? t.populatedClusters : 0, selection ? t.references : 0, selection ? t.overflow : 0,
          selection ? t.hysteresis : 0, selection ? t.fadeOut : 0, selection ? t.fadeIn : 0,
          selection ? t.bytes : 0, static_cast<double>(t.cellSize), valid ? 1 : 0);
      std::fflush(stdout);
    }
    // Takes the visibility list and both lighting blocks together, so it must follow all of the
    // steps that fill them.
    if (!syncPrimaryPass(application_->primaryPass, &visible_, application_->camera, workspace_->lightingBlock,
                         workspace_->localLightingBlock)) {
      return native_failure("Failed to synchronize the basic instance renderer\n");
    }
    // Active is narrower than valid: the build succeeded, local lighting is on, and at least one
    // light was selected.
    const bool active = valid && !localDisabled && t.selectedCount > 0;
    // The record is 44 bytes: eight 32-bit words at offsets 0 to 28, the cell size as a float at
    // 32, then the valid and active flags at 36 and 40. The reference count, words[5], therefore
    // lands at 20. The byte count is sent as 0 when the build was invalid.
    alignas(8) std::uint8_t telemetry[44] = {};
    const std::uint32_t words[] = {t.sourceCount, t.selectedCount,     t.sourceBudget, t.perCluster,
                                   t.populatedClusters, t.references, t.overflow,     valid ? t.bytes : 0};
    for (std::size_t i = 0; i < 8; ++i) b::store_u32(telemetry, 4 * i, words[i]);
    b::store_f32(telemetry, 32, t.cellSize);
    b::store_u32(telemetry, 36, valid ? 1 : 0);
    b::store_u32(telemetry, 40, active ? 1 : 0);
    if (qorvApplicationHostSetLocalLightingTelemetryV1(host_, telemetry) == 0) {
      return native_failure("Failed to publish local-light renderer telemetry\n");
    }
    runtimePerfRecordLocalLighting(&workspace_->perf, &t, valid, valid && !localDisabled, kLocalLightingBlockBytes,
                                   localSeconds);
    runtimePerfRecordScene(&workspace_->perf, &entities, emitters.count, lightCount, &visible_,
                           application_->primaryPass);
    for (std::uint32_t i = 0; i < emitters.count; ++i) {
      // The uniform buffers are rewritten in place. That works because submit_and_present waits
      // for each submitted frame to complete, so no earlier frame is still reading them.
      updateEmitterParamsUBO(application_->services->device, emitters.emitters[i]);
      updateEmitterTransformUBO(application_->services->device, emitters.emitters[i], application_->camera);
    }
    runtimeFrameTimingMark(&workspace_->timing, 5);
    return true;
  }

  // The emitters the bridge synchronised this frame.
  EmitterList frame_emitters() const {
    // Made on demand from the frame's array and count, so that synchronisation and recording work
    // on the same set.
    return EmitterList{reinterpret_cast<Emitter* const*>(applicationFrame_->emitters.data),
                       applicationFrame_->synchronizedEmitters};
  }

  // The passes of the frame, in their order.
  bool record_passes(std::uint32_t imageIndex, double delta) {
    // The order here is the order of recording, not of execution. The particle compute buffer is
    // prepared first, for instance, but stands third in the list that append_passes submits.
    if (!frameContextBegin(frame_, &generation_) || !frameContextSetAcquiredImage(frame_, imageIndex)) {
      return native_failure("Failed to begin the renderer frame context\n");
    }
    // Null means that there is no compute work this frame, and append_passes skips null entries.
    particleCompute_ = VK_NULL_HANDLE;
    if (particles_ != nullptr) {
      if (!particlePassPrepare(particles_, frame_emitters(), timer_, &particleStats_,
                               veva_varu::numeric::f64_to_f32(delta))) {
        particlePassCancelFrame(particles_);
        return native_failure("Particle compute command recording failed\n");
      }
      particleCompute_ = particlePassComputeCommandBuffer(particles_);
    }
    // Cleared so that readyToSubmit is false when the composition has no shadow stage. Last
    // frame's value would put an old command buffer into the submission.
    shadow_ = ShadowRecordStats{};
    shadowRefreshed_ = false;
    if (has_stage(render_stage::kShadow)) {
      recordShadowPassCommandBuffer(&shadow_, application_->shadowPass, application_->quality.shadows != 0, &visible_,
                                    primaryPassFrameIndex(application_->primaryPass), timer_, frame_);
      shadowRefreshed_ = runtimePerfRecordShadowPass(&workspace_->perf, shadow_);
      if (shadow_.failed) return native_failure("Directional shadow preparation failed\n");
    }
    // The frame-start stamp goes into the frame's first command buffer: the
    // shadow pass's when it records.
    primary_ = PrimaryPassResult{};
    // Of the two timer arguments, the first is for the frame-start stamp and is null when the
    // shadow pass is ready to submit. The second is passed in both cases.
    if (!beginPrimaryPass(&primary_, application_->primaryPass, &generation_, imageIndex,
                          shadowPassDescriptorSet(application_->shadowPass), shadow_.readyToSubmit ? nullptr : timer_,
                          timer_, frame_)) {
      return native_failure("Primary render-pass command recording failed\n");
    }
    {
      // Interface panels that stand in the world are recorded into the primary command buffer
      // while the world part is still open, with the camera and the scene's extent rather than the
      // window's.
      const VkExtent2D scene = primaryPassSceneExtent(application_->primaryPass);
      UiRecordStats worldUi;
      recordWorldUiRenderer(&worldUi, primary_.commandBuffer, application_->interfaceRenderer,
                            displayPassPipelineLayout(application_->displayPass), scene.width, scene.height,
                            application_->camera);
    }
    if (weaponFx_ != nullptr && has_stage(render_stage::kWeaponEffects)) {
      recordWeaponFxRenderer(weaponFx_, primary_.commandBuffer, primaryPassSceneExtent(application_->primaryPass),
                             application_->camera);
    }
    // The stage decides on drawing alone. An explosion renderer whose stage is off is still
    // synchronised in update_logic and can still add its lights.
    if (application_->explosionRenderer != nullptr && has_stage(render_stage::kExplosionEffects)) {
      recordExplosionFxRenderer(application_->explosionRenderer, primary_.commandBuffer,
                                primaryPassSceneExtent(application_->primaryPass), application_->camera);
    }
    if (!primaryPassEndWorld(application_->primaryPass, primary_.commandBuffer, timer_)) {
      return native_failure("Primary world-pass completion failed\n");
    }
    // Particles are drawn into the same command buffer after the world part has ended and before
    // the primary pass is completed.
    if (particles_ != nullptr) {
      gpuFrameTimerRecordPassStart(timer_, primary_.commandBuffer, gpu_pass::kParticleDraw);
      const bool drawn = particlePassRecordGraphics(particles_, primary_.commandBuffer, application_->camera,
                                                    primaryPassSceneExtent(application_->primaryPass),
                                                    &particleStats_, &particleRecord_);
      // The end stamp is recorded before the result is looked at, so the pair of stamps stays
      // balanced on both paths.
      gpuFrameTimerRecordPassEnd(timer_, primary_.commandBuffer, gpu_pass::kParticleDraw);
      if (!drawn) {
        // The primary command buffer has not been completed yet, so the primary pass is cancelled
        // along with the particle frame.
        cancelPrimaryPassFrame(application_->primaryPass);
        particlePassCancelFrame(particles_);
        return native_failure("Particle graphics command recording failed\n");
      }
    }
    if (!completePrimaryPass(application_->primaryPass, primary_.commandBuffer)) {
      return native_failure("Primary render-pass command completion failed\n");
    }
    // The post-process stage records only with an HDR scene's pass; at the
    // low tier the primary pass draws into the swapchain image itself.
    postProcess_ = has_stage(render_stage::kPostProcess) && application_->postProcess != nullptr;
    if (postProcess_ && !recordPostProcessCommandBuffer(application_->postProcess, imageIndex,
                                                        VkExtent2D{generation_.width, generation_.height},
                                                        &application_->quality, timer_)) {
      return native_failure("Post-process command recording failed\n");
    }
    display_ = DisplayPassResult{};
    if (!recordDisplayPass(&display_, application_->displayPass, &generation_, imageIndex,
                           application_->interfaceRenderer, timer_)) {
      return native_failure("Display render-pass command recording failed\n");
    }
    runtimePerfRecordPassDraws(&workspace_->perf, &primary_.stats, particles_ != nullptr ? &particleRecord_ : nullptr,
                               &particleStats_, &display_.stats, postProcess_);
    runtimeFrameTimingMark(&workspace_->timing, 7);
    return true;
  }

  // Hands a read-back the recording asked for to the recorder (a failed one
  // as an incomplete frame), with the framebuffer's pixels per window point.
  static void submit_recording_frame(void* context, const CaptureRecordingFrame& read) {
    // Static with an untyped context so that the capture can call it as a plain function.
    // append_passes also calls it directly with a read-back that failed before it began; null
    // pixels are what make a frame incomplete.
    const auto* run = static_cast<const DesktopRun*>(context);
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    windowFramebufferSize(run->window(), &framebufferWidth, &framebufferHeight);
    GameplayRecordingFrame frame;
    frame.pixels = read.pixels;
    frame.width = read.width;
    frame.height = read.height;
    frame.row_bytes = read.rowBytes;
    frame.bgra = read.bgra;
    frame.complete = read.pixels != nullptr;
    frame.time = read.time;
    // A framebuffer 2880 pixels wide behind a window 1440 points wide gives a scale of 2.0. If
    // either width is 0 the division is left out and the frame keeps its default scale.
    if (framebufferWidth > 0 && run->windowWidth_ > 0) {
      frame.scale = static_cast<float>(framebufferWidth) / static_cast<float>(run->windowWidth_);
    }
    gameplayRecordingSubmitFrame(frame);
  }

  // The ordered command buffers of the one submission.
  bool append_passes(std::uint32_t imageIndex) {
    const double now = windowSystemTime();
    // A frame the recording wants is read back with the export's; one that
    // cannot be read back reaches the recorder as incomplete at once.
    if (gameplayRecordingWantsFrame(now) && !tessivarCaptureRequestRecordingFrame(capture_, now)) {
      CaptureRecordingFrame failed;
      failed.width = generation_.width;
      failed.height = generation_.height;
      failed.time = now;
      submit_recording_frame(this, failed);
    }
    // Decided once and kept, because frame() must write the read-back out after the wait in the
    // same frames that recorded it. The recording's request comes first so that it can count
    // towards this decision.
    exporting_ = tessivarCaptureShouldCapture(capture_, now);
    workspace_->timing.captureAttempted = exporting_ ? 1 : 0;
    const VkCommandBuffer readback = exporting_ ? tessivarCaptureRecord(capture_, &generation_, imageIndex)
                                                : VK_NULL_HANDLE;
    // This is the order of submission: shadow, primary, particle compute, post-process, display,
    // read-back. A frame with no shadow, particles or export submits three buffers: primary,
    // post-process and display. The read-back comes last so that it copies the finished image.
    const VkCommandBuffer ordered[] = {
        shadow_.readyToSubmit ? shadowPassCommandBuffer(application_->shadowPass) : VK_NULL_HANDLE,
        primary_.commandBuffer,
        particleCompute_,
        postProcess_ ? postProcessCommandBuffer(application_->postProcess, imageIndex) : VK_NULL_HANDLE,
        display_.commandBuffer,
        readback};
    for (const VkCommandBuffer buffer : ordered) {
      if (buffer == VK_NULL_HANDLE) continue;
      if (!frameContextAppendCommandBuffer(frame_, buffer)) {
        particlePassCancelFrame(particles_);
        return native_failure("Renderer frame submission ledger rejected pass order\n");
      }
    }
    runtimeFrameTimingMark(&workspace_->timing, 8);
    return true;
  }

  // Submit, present and wait.
  bool submit_and_present(std::uint32_t imageIndex) {
    const VulkanDeviceContext& device = *application_->deviceContext;
    // Vulkan requires the fence of a submission to be unsignalled, so it is reset first. The code
    // printed on failure is the reset's; a printed 0 means that the reset worked and the frame
    // context refused the mark.
    const std::int32_t fence = frameContextResetCompletionFence(frame_);
    if (fence != 0 || !frameContextMarkSubmitted(frame_)) {
      particlePassCancelFrame(particles_);
      return native_failure_code("Failed to prepare renderer frame completion fence: %d\n", fence);
    }
    // The first semaphore was handed to the acquisition in frame() and is waited on by the
    // submission. The second is signalled by the submission and waited on by the presentation, so
    // an image is not shown before its rendering has finished.
    const VkSemaphore imageAvailable = frameContextImageAvailableSemaphore(frame_);
    const VkSemaphore renderFinished = frameContextRenderFinishedSemaphore(frame_);
    const VkResult submitted =
        renderSubmit(&device, &imageAvailable, &renderFinished, frameContextCompletionFence(frame_),
                     frameContextCommandBuffers(frame_), frameContextCommandBufferCount(frame_));
    if (submitted != VK_SUCCESS) {
      // The context was marked as submitted before the call, and that has to be taken back.
      // tear_down waits on this context without a timeout, and no work would ever signal the
      // fence.
      frameContextCancelFailedSubmission(frame_);
      particlePassCancelFrame(particles_);
      return native_failure_code("Failed to submit draw command buffers: %d\n", submitted);
    }
    runtimeFrameTimingMark(&workspace_->timing, 9);
    if (particles_ != nullptr && !particlePassMarkSubmitted(particles_)) {
      // The GPU already has the work at this point, so the frame is waited for before the run
      // ends; cancelling is no longer possible.
      frameContextWaitForCompletion(frame_, kNoTimeout);
      return native_failure("Failed to accept submitted particle frame\n");
    }
    present_ = renderPresent(&device, generation_.swapchain, &renderFinished, imageIndex);
    workspace_->timing.presentResult = present_;
    runtimePerfRecordPresentResult(&workspace_->perf, present_);
    // A suboptimal image was still shown, and an out-of-date swapchain is replaced at the end of
    // frame(). Any other result counts as a failure.
    if (present_ != VK_SUCCESS && present_ != VK_SUBOPTIMAL_KHR && present_ != VK_ERROR_OUT_OF_DATE_KHR) {
      // The frame goes on: its pacing, telemetry and exit checks still run.
      std::fprintf(stderr, "Failed to present swapchain image: %d\n", present_);
      requestShutdown();
      nativeFailure_ = true;
    }
    runtimeFrameTimingMark(&workspace_->timing, 10);
    // One frame is in flight at a time. The wait also runs after a failed presentation, because
    // the submission itself went through. Reading timings, writing the export and resetting the
    // pool all rely on it.
    const std::int32_t waited = frameContextWaitForCompletion(frame_, kNoTimeout);
    if (waited != 0) return native_failure_code("Failed to wait for renderer frame completion: %d\n", waited);
    // Collected after the fence wait, when the particle work is known to be complete.
    if (particles_ != nullptr && !particlePassCollectCompleted(particles_)) {
      return native_failure("Particle submission retirement failed\n");
    }
    runtimeFrameTimingMark(&workspace_->timing, 11);
    runtimePerfReadGpuTimings(&workspace_->perf, &workspace_->timing, timer_, &workspace_->gpu, shadowRefreshed_);
    runtimeFrameTimingMark(&workspace_->timing, 12);
    return true;
  }

  // One iteration of the loop; false when the loop ends at once.
  bool frame() {
    // Delta, frame number, residency, frame limit.
    const double now = windowSystemTime();
    // lastFrameTime_ is set by drawable_lifecycle or start_session, not here. The measured delta
    // goes through the pacer, which may replace it using its last wait, and the result is limited
    // again; the fixed evidence delta overrides both.
    const double raw = clampDrawableFrameDelta(now - lastFrameTime_);
    double delta = clampDrawableFrameDelta(framePacerApplicationDeltaSeconds(&pacer_, raw, &lastWait_));
    if (fixedDelta_) delta = pacer_.interval;
    // Counted before anything can return, so the first frame is 1, and suspended or replaced
    // iterations count towards the frame limit and the stress frames as well.
    ++frames_;
    runtimeFrameTimingBegin(&workspace_->timing, frames_);
    // The report is made before the new frame is opened, so it covers finished frames.
    runtimePerfReportIfDue(&workspace_->perf, &workspace_->desktop, &overlay_, panelVisible_, now);
    runtimePerfBeginFrame(&workspace_->perf);
    // Placed ahead of the drawable check, so the residency keeps advancing while the window is
    // hidden. A clock reading of 0 counts as a failure, just like a non-zero status. This path
    // sets its own reason as well as the failure mark, which neither failure helper does.
    if (advanceResidency_) {
      const std::uint64_t nanoseconds = readMonotonicNanoseconds(nullptr);
      if (nanoseconds == 0 || qorvApplicationSessionAdvanceResidency(&host_->session, nanoseconds, frames_) != 0) {
        reason_ = "resource-residency-progress-failure";
        nativeFailure_ = true;
        requestShutdown();
        return false;
      }
    }
    // A failed retirement or material release marked the device lost: the
    // run ends here, through its exit line and teardown.
    if (desktopResidencyDeviceLost(residency_)) return native_failure("");
    // The limit does not cut the frame short. With QORV_MAX_FRAMES=3 the third frame still runs to
    // its end, and the loop condition then stops the run.
    if (frameLimit_ != 0 && frames_ >= frameLimit_) {
      requestShutdown();
      std::printf("[runtime] maximum frame count reached frames=%llu\n", static_cast<unsigned long long>(frames_));
      std::fflush(stdout);
      reason_ = "maximum-frame-count";
    }

    // Stress, events, focus, the panel and screenshot keys.
    runtimeFrameTimingMark(&workspace_->timing, 0);
    // Only raises the request. drawable_lifecycle answers it later in this same iteration, which
    // therefore draws nothing. The printed generation is the current number plus one.
    if (swapchainStress_ && (frames_ == stressFirst_ || frames_ == stressSecond_)) {
      application_->swapchainRecreationRequested = 1;
      std::printf("[swapchain] stress replacement requested generation=%u profile=%s\n",
                  application_->swapchainGeneration + 1, stressProfile_);
      std::fflush(stdout);
    }
    // Events are polled before the keys are read below and before update_logic captures the input,
    // so both see this iteration's state.
    pollWindowEvents();
    reconcileWindowInputFocus(window());
    // A screenshot whose file was never written ends its request, so that
    // the next F12 is taken.
    if (tessivarCaptureTakeFailedScreenshot(capture_, nullptr, 0) && screenshotPending_) {
      std::fprintf(stderr, "[gameplay-screenshot] failed reason=publication-failed path=\"%s\"\n", screenshotPath_);
      screenshotPending_ = false;
      thumbnailHanded_ = false;
      screenshotPath_[0] = '\0';
    }
    // Confirmation waits for two things that may arrive in different frames: the thumbnail in the
    // interface renderer and the finished file on disk. Whichever way the confirmation goes, the
    // request is closed and the next F12 can be taken.
    if (screenshotPending_ && thumbnailHanded_ && gameplayScreenshotFileIsPublished(screenshotPath_)) {
      if (gameplayScreenshotFeedbackConfirm(&feedback_, screenshotPath_, now)) {
        std::printf("[gameplay-screenshot] confirmed path=\"%s\" feedback=thumbnail-card\n", screenshotPath_);
        std::fflush(stdout);
      } else {
        std::fprintf(stderr, "[gameplay-screenshot] failed reason=feedback-path-invalid path=\"%s\"\n",
                     screenshotPath_);
      }
      screenshotPending_ = false;
      thumbnailHanded_ = false;
      screenshotPath_[0] = '\0';
    }
    const bool panelWas = panelVisible_;
    // The latch carries the key's state from frame to frame, so that holding F7 does not flip the
    // panel on every frame.
    panelVisible_ = debugTextOverlayToggleVisibility(panelVisible_, isKeyPressed(kKeyF7) == 1, &panelLatch_);
    if (panelVisible_ != panelWas) {
      std::printf("[performance-panel] visible=%s input=f7\n", panelVisible_ ? "true" : "false");
      std::fflush(stdout);
    }
    // The recorded press edge catches a tap that was pressed and released between two polls, which
    // the current key state alone would miss.
    const bool edge = consumeScreenshotKeyPressEdge() == 1;
    const bool screenshotKey = edge || isScreenshotKeyPressed() == 1;
    if (gameplayScreenshotObserveKey(&screenshots_, screenshotKey)) {
      // One request at a time, since screenshotPath_ has room for one and is still needed by a
      // request that is prepared or pending. Another press is reported and dropped.
      if (screenshotPrepared_ || screenshotPending_) {
        std::fputs("[gameplay-screenshot] ignored input=f12 reason=request-already-pending\n", stderr);
      } else if (gameplayScreenshotPreparePath(&screenshots_, storage_text(storage::kScreenshotsRoot),
                                               storage_text(storage::kScreenshotPrefix), screenshotPath_,
                                               sizeof screenshotPath_)) {
        screenshotPrepared_ = true;
      } else {
        std::fputs("[gameplay-screenshot] failed input=f12 reason=pictures-path-unavailable\n", stderr);
      }
    }

    // Drawable lifecycle and swapchain replacement.
    if (!drawable_lifecycle(now)) return true;

    // Input, the logic's update, audio.
    if (!update_logic(now, delta)) return false;
    // Bridge, scene, lighting.
    if (!synchronize_scene(now)) return false;

    // Acquisition.
    std::uint32_t imageIndex = 0;
    // Acquired as late as possible, after the logic and the scene are done. The image may not be
    // ready when the call returns; the semaphore tells the GPU when it is.
    const VkResult acquired =
        vkAcquireNextImageKHR(application_->deviceContext->device, generation_.swapchain, kNoTimeout,
                              frameContextImageAvailableSemaphore(frame_), VK_NULL_HANDLE, &imageIndex);
    runtimeFrameTimingMark(&workspace_->timing, 6);
    workspace_->timing.acquireResult = acquired;
    runtimePerfRecordAcquireResult(&workspace_->perf, acquired);
    // No image was acquired, so nothing can be recorded. The logic has already advanced; its
    // result is simply not shown, and the next iteration uses the new swapchain.
    if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
      if (!recreateRuntimeSwapchain(application_, &capture_, frame_, &generation_)) {
        requestShutdown();
        nativeFailure_ = true;
      }
      framePacerRebase(&pacer_, windowSystemTime());
      return true;
    }
    // A suboptimal result still delivers a usable image, so the frame is drawn.
    if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) {
      return native_failure_code("Failed to acquire swapchain image: %d\n", acquired);
    }
    // Waits for an acquired image and comes before append_passes, so the request can be part of
    // this frame's export. The prepared flag is dropped first, so a refused request leaves the way
    // free for a new F12.
    if (screenshotPrepared_) {
      screenshotPrepared_ = false;
      if (tessivarCaptureRequestScreenshot(capture_, screenshotPath_)) {
        screenshotPending_ = true;
        std::printf("[gameplay-screenshot] requested input=f12 path=\"%s\"\n", screenshotPath_);
        std::fflush(stdout);
      } else {
        std::fprintf(stderr, "[gameplay-screenshot] failed input=f12 reason=renderer-capture-unavailable path=\"%s\"\n",
                     screenshotPath_);
      }
    }
    // One line per swapchain generation, not per frame.
    if (generation_.generation != loggedGeneration_) {
      loggedGeneration_ = generation_.generation;
      std::printf("[swapchain] recording generation=%u extent=%ux%u image=%u\n", generation_.generation,
                  generation_.width, generation_.height, imageIndex);
      std::fflush(stdout);
    }

    // Record, append, submit, present, wait.
    if (!record_passes(imageIndex, delta) || !append_passes(imageIndex) || !submit_and_present(imageIndex)) {
      return false;
    }

    // Export and the recording's frame, thumbnail, pool reset, fade evidence.
    if (exporting_) {
      // Safe to read back here because submit_and_present has waited for the GPU to finish.
      // Recording frames are handed to the callback, with this object as its context.
      tessivarCaptureWriteLatestTo(capture_, &DesktopRun::submit_recording_frame, this);
      if (screenshotPending_ && !thumbnailHanded_) {
        // The thumbnail counts as handed over only when the copy worked, its generation differs
        // from the last one used, and the interface renderer took it. The generation test keeps an
        // earlier screenshot's picture from being shown for this one. If any part fails, the next
        // export tries again.
        std::uint64_t thumbnailGeneration = 0;
        if (tessivarCaptureCopyLatestScreenshotThumbnail(capture_, workspace_->screenshotThumbnail,
                                                         sizeof workspace_->screenshotThumbnail,
                                                         &thumbnailGeneration) &&
            thumbnailGeneration != thumbnailGeneration_ &&
            uiRendererUpdateHostScreenshotThumbnail(application_->interfaceRenderer, workspace_->screenshotThumbnail,
                                                    sizeof workspace_->screenshotThumbnail)) {
          thumbnailGeneration_ = thumbnailGeneration;
          thumbnailHanded_ = true;
        }
      }
    }
    runtimeFrameTimingMark(&workspace_->timing, 13);
    // Vulkan forbids resetting a pool whose command buffers are still executing; the completed
    // wait in submit_and_present is what allows it here.
    const std::int32_t reset = frameContextResetRecordingPool(frame_);
    if (reset != 0) return native_failure_code("Failed to reset renderer frame command pool: %d\n", reset);
    if (present_ == VK_SUCCESS || present_ == VK_SUBOPTIMAL_KHR) {
      float uniformOpacity = 0.0f;  // as the lighting block carries it to the shaders
      // Read from the built block, right behind the light count at 352, so the evidence can set
      // the application's opacity beside the one the shaders received. Frames that were not shown
      // are left out.
      std::memcpy(&uniformOpacity, workspace_->lightingBlock + 356, sizeof uniformOpacity);
      frontendFadeEvidenceObservePresentedFrame(&fadeEvidence_, frames_, applicationFrame_->generation,
                                                primary_.stats.instances, applicationFrame_->sceneOpacity,
                                                uniformOpacity);
    }

    // Timing and pacing, the exit request, a replacement.
    runtimeFrameTimingFinishWork(&workspace_->timing);
    runtimePerfAccumulateFrameSubsystems(&workspace_->perf, &workspace_->timing, workspace_->fixedPhysics);
    runtimePerfRecordFrameSample(&workspace_->perf, &workspace_->timing, shadowRefreshed_);
    framePacerWait(&lastWait_, &pacer_);
    runtimeFrameTimingFinishPacing(&workspace_->timing, &lastWait_);
    runtimePerfRecordFramePacing(&workspace_->perf, &lastWait_);
    runtimePerfDescribeDesktop(&workspace_->desktop, window(), application_, &generation_);
    runtimePerfRecordFrameTiming(&workspace_->perf, &workspace_->timing, &workspace_->desktop);
    // Honoured once the frame is complete, so the frame in which the logic asks to leave is still
    // shown. The loop condition ends the run.
    if (host_->exit_requested != 0) {
      requestShutdown();
      reason_ = "product-exit-request";
    }
    // Replaces the swapchain now, so the next acquisition does not start with one known to be
    // stale. A suboptimal presentation alone does not lead here.
    if (present_ == VK_ERROR_OUT_OF_DATE_KHR || application_->swapchainRecreationRequested != 0) {
      if (recreateRuntimeSwapchain(application_, &capture_, frame_, &generation_)) {
        framePacerRebase(&pacer_, windowSystemTime());
        lastWait_ = FramePacerWaitResult{};
      } else {
        requestShutdown();
        nativeFailure_ = true;
      }
    }
    return true;
  }

  // Takes the run apart in order of dependence. The exit line comes first, while the window can
  // still be asked; then the GPU is waited for, the per-frame owners go, the session stops, and
  // the bridges, the residency, the application context and the window system follow. Problems on
  // the way lower the status but do not stop the teardown, apart from residency owners that are
  // still alive.
  int tear_down() {
    // The exit line.
    const bool windowClose = windowShouldClose(window());
    // No specific reason was recorded, so it is worked out from the signal, the window's close
    // flag and the shutdown request. A run ended by native_failure comes through here too and is
    // told apart by its applicationStatus.
    if (std::strcmp(reason_, "running") == 0) {
      reason_ = desktopStoppedExitReason(shutdownSignalNumber() != 0, windowClose, shutdownRequested());
    }
    char senderPath[kSenderPathCapacity];
    resolveShutdownSignalSenderPath(senderPath);
    // Either source is enough: a marked native failure or a non-zero status left by the host.
    const int applicationStatus = nativeFailure_ || host_->last_status != 0 ? 1 : 0;
    std::printf(
        "[runtime-exit] reason=%s signal=%d senderPid=%d senderUid=%d senderPath=\"%s\" windowClose=%s "
        "applicationStatus=%d frames=%llu\n",
        reason_, shutdownSignalNumber(), shutdownSenderPid(), shutdownSenderUid(), senderPath,
        windowClose ? "true" : "false", applicationStatus, static_cast<unsigned long long>(frames_));
    std::fflush(stdout);
    // A run that ends in a failure, of the application or of its own, is not
    // a clean exit.
    int status = desktopExitIsClean(reason_, applicationStatus) ? kStatusClean : kStatusFailure;

    // Activity, reports, the pending frame and the per-frame owners.
    platformActivityEnd(&activity_);
    runtimePerfReportFinal(&workspace_->perf);
    // Nothing below may be destroyed while the GPU still uses it, so the last frame is waited for
    // before the first renderer object goes.
    frameContextWaitForCompletion(frame_, kNoTimeout);
    renderVisibleEntityListDestroy(&visible_);
    destroyWeaponFxRenderer(weaponFx_);
    tessivarCaptureDestroy(capture_);
    capture_ = nullptr;
    destroyParticlePass(particles_);
    frameContextDestroy(frame_);

    // Recording, the logic session, bridges, residency.
    if (!gameplayRecordingShutdown()) status = kStatusFailure;
    // The session is stopped while the bridges and the residency still exist, as the logic may
    // release what it holds there. A failed stop is reported and the teardown goes on.
    if (!qorvApplicationHostStop(host_)) {
      std::fprintf(stderr, "[application-error] phase=shutdown application=%s status=%d\n", identity_,
                   static_cast<int>(host_->last_status));
      status = kStatusFailure;
    }
    applicationAudioDestroy(audio_);
    qorvApplicationPresentationDestroy(presentation_);
    applicationFrameDestroy(applicationFrame_);
    // Asked before the destroy call below, after which residency_ can no longer be used.
    if (desktopResidencyDeviceLost(residency_)) status = kStatusFailure;
    // Owners that are still alive may refer to the device, so the application context and the
    // window system are left standing. The final telemetry lines are skipped and the run counts as
    // failed.
    if (!desktopResidencyDestroy(residency_)) {
      std::fputs("[residency] live owners remain after frame/application/presentation teardown\n", stderr);
      delete workspace_;
      return kStatusFailure;
    }

    // Final interface and resource lines.
    UiRendererTelemetry ui;
    // Read now because the interface renderer belongs to the application context, which is
    // destroyed further down.
    getUiRendererTelemetry(application_->interfaceRenderer, &ui);
    std::printf(
        "[ui-renderer-final] rebuilds=%llu skipped=%llu glyphs=%zu glyphCapacity=%zu vertices=%zu "
        "vertexCapacity=%zu saturatedFrames=%llu omittedQuads=%llu omittedVertices=%llu rejectedGlyphs=%llu "
        "truncatedTextRuns=%llu rejectedImages=%llu\n",
        static_cast<unsigned long long>(ui.rebuilds), static_cast<unsigned long long>(ui.skipped), ui.glyphs,
        ui.glyphCapacity, ui.vertices, ui.vertexCapacity, static_cast<unsigned long long>(ui.saturatedFrames),
        static_cast<unsigned long long>(ui.omittedQuads), static_cast<unsigned long long>(ui.omittedVertices),
        static_cast<unsigned long long>(ui.rejectedGlyphs), static_cast<unsigned long long>(ui.truncatedTextRuns),
        static_cast<unsigned long long>(ui.rejectedImages));
    std::printf("[ui-rounded-final] masks=%zu maskCapacity=%zu hits=%llu misses=%llu rejected=%llu\n",
                ui.roundedMasks, ui.roundedMaskCapacity, static_cast<unsigned long long>(ui.roundedHits),
                static_cast<unsigned long long>(ui.roundedMisses), static_cast<unsigned long long>(ui.roundedRejected));
    // These counts are taken before destroyApplication, so a live count above 0 can include what
    // the application context itself still holds.
    std::printf(
        "[resources] descriptorSets=%zu descriptorSetsPeak=%zu descriptorSetAllocations=%zu "
        "descriptorSetReleases=%zu renderResources=%zu renderResourceRefs=%zu sounds=%zu soundsPeak=%zu "
        "soundSources=%zu soundSourcesPeak=%zu soundSourceLimit=%zu silentSounds=%zu silentSoundsPeak=%zu "
        "silentSoundFallbacks=%zu soundResources=%zu\n",
        static_cast<std::size_t>(getLiveManagedDescriptorSetCount()),
        static_cast<std::size_t>(getPeakManagedDescriptorSetCount()),
        static_cast<std::size_t>(getManagedDescriptorSetAllocationCount()),
        static_cast<std::size_t>(getManagedDescriptorSetReleaseCount()), getRenderResourceEntryCount(),
        getRenderResourceReferenceCount(),
        getLiveSoundCount(), getPeakSoundCount(), getLiveSoundSourceCount(), getPeakSoundSourceCount(),
        getSoundSourceLimit(), getLiveSilentSoundCount(), getPeakSilentSoundCount(), getSilentSoundFallbackCount(),
        getSoundResourceEntryCount());
    std::fflush(stdout);

    // Camera, application context, window system.
    if (application_->camera == defaultCamera_) application_->camera = nullptr;
    destroyCamera(defaultCamera_);
    destroyApplication(application_);
    // Printed after the application context is gone, so it follows the releases made there.
    printFinalRuntimeResourceTelemetry();
    terminateWindowSystem();
    std::printf("[runtime] shutdown complete\n");
    std::fflush(stdout);
    delete workspace_;
    return status;
  }

  // These four pointers are borrowed: nothing here frees them, and they must outlive the run.
  // record_ is the one that may be null.
  ApplicationHostContext* host_;
  const void* descriptor_;
  const void* entry_;
  const DesktopLaunchRecord* record_;
  qorv_entry_abi::EntryFunctions functions_;
  char identity_[Raw::kIdentityBytes + 1] = {};
  char displayName_[Raw::kDisplayNameBytes + 1] = {};
  RenderComposition composition_;
  bool textStarted_ = false;

  ApplicationContext* application_ = nullptr;
  // Has to stay in step with the real swapchain: the passes and the presentation take their image,
  // extent and handle from it.
  SwapchainGeneration generation_;
  DebugTextOverlay overlay_;
  WeaponFxRenderer* weaponFx_ = nullptr;
  FrameContext* frame_ = nullptr;
  ParticlePass* particles_ = nullptr;
  ApplicationFrame frameRecord_;
  ApplicationFrame* applicationFrame_ = nullptr;  // the record once initialised
  DefaultApplicationLights defaultLights_;
  PresentationBridge* presentation_ = nullptr;
  ApplicationAudio* audio_ = nullptr;
  std::uint64_t audioCaptureFailures_ = 0;
  // Owned here even while application_->camera points to it. Comparing the two pointers tells the
  // clean-up whether the link has to be cut.
  NativeCamera* defaultCamera_ = nullptr;
  VisibleEntityList visible_;
  TessivarCapture* capture_ = nullptr;
  RuntimeWorkspace* workspace_ = nullptr;
  DesktopResidency* residency_ = nullptr;
  bool advanceResidency_ = false;
  GpuFrameTimer* timer_ = nullptr;
  FrontendFadeEvidence fadeEvidence_;
  GameplayScreenshotState screenshots_;
  GameplayScreenshotFeedback feedback_;
  PlatformActivity activity_;

  // Loop state.
  const char* reason_ = "application-initialize-failure";
  bool nativeFailure_ = false;
  std::uint64_t frames_ = 0;
  // The starting point of the next delta. drawable_lifecycle moves it on both its drawn and its
  // suspended path.
  double lastFrameTime_ = 0.0;
  bool suspended_ = false;
  FramePacer pacer_;
  // The pacer's latest result, from which the next frame's delta is derived. It is cleared after a
  // resume and after most swapchain replacements so that an old wait does not shape the new delta.
  FramePacerWaitResult lastWait_;
  bool fixedDelta_ = false;
  bool panelVisible_ = false;
  bool panelLatch_ = false;
  char screenshotPath_[kCapturePathCapacity] = {};
  // A screenshot moves through these flags: prepared once F12 has a path, pending once the capture
  // has accepted it, handed once the interface has its thumbnail. Prepared and pending are not set
  // together, and screenshotPath_ belongs to the request until it closes.
  bool screenshotPrepared_ = false;
  bool screenshotPending_ = false;
  bool thumbnailHanded_ = false;
  // Generation of the last thumbnail shown. It outlives the request, so the next screenshot can
  // tell a new picture from the old one.
  std::uint64_t thumbnailGeneration_ = 0;
  std::uint32_t loggedGeneration_ = 0;
  bool swapchainStress_ = false;
  bool particleSubmissionEvidence_ = false;
  bool particleLifecycleEvidence_ = false;
  std::uint64_t stressFirst_ = 30;
  std::uint64_t stressSecond_ = 90;
  const char* stressProfile_ = "renderer-stress-v1";
  std::uint64_t frameLimit_ = 0;
  const char* localLightingMode_ = "world-clustered-v1";
  bool localLightingLogged_ = false;
  int windowWidth_ = 0;
  int windowHeight_ = 0;

  // The frame being recorded.
  VkCommandBuffer particleCompute_ = VK_NULL_HANDLE;
  ParticleSubmissionStats particleStats_;
  ParticleRecordStats particleRecord_;
  ShadowRecordStats shadow_;
  bool shadowRefreshed_ = false;  // the shadow map was redrawn this frame
  PrimaryPassResult primary_;
  DisplayPassResult display_;
  bool postProcess_ = false;
  bool exporting_ = false;
  VkResult present_ = VK_SUCCESS;
};

}  // namespace

// Entry point of the desktop host. A null launch record is allowed, the other three pointers are
// required. Deleting the run frees just the object: what its pointers own has to be released
// inside run(), by release_start_up or tear_down, before it returns.
int runDesktop(ApplicationHostContext* host, const void* descriptor, const void* entry,
               const DesktopLaunchRecord* record) {
  if (host == nullptr || descriptor == nullptr || entry == nullptr) return kStatusInvalid;
  auto* run = new (std::nothrow) DesktopRun(host, descriptor, entry, record);
  if (run == nullptr) return kStatusStartup;
  const int status = run->run();
  delete run;
  return status;
}

}  // namespace qorv_native
