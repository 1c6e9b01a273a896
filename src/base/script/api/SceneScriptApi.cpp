// Scene loading (at once or in the background), sampling spline shapes, and the viewports:
// their roots, cameras and rectangles, and the projection between the world and the screen.

#include "base/app/EngineManager.h"
#include "base/app/ViewportRenderer.h"
#include "base/scene/BkShape.h"
#include "base/scene/Camera.h"
#include "base/scene/Geometry.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/Spline.h"
#include "base/scene/SplineGeometry.h"
#include "base/scene/TransformGroup.h"
#include "base/loader/Y3DLoader.h"
#include "base/loader/Y3DStreamingManager.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"
#include "base/script/api/ScriptingStreamingCallback.h"
#include "base/util/MatrixMath.h"

#include <algorithm>
#include <cmath>

namespace {

// Null until rememberHost has run; streamY3DFile does nothing before that, as it has no system to
// run its callback in.
LuaScriptSystem* scriptSystem = nullptr;

// Passes the host to the scene loader as well, so both have the same script system. Just the
// address is kept, so the host must stay alive.
void rememberHost(LuaScriptSystem& host) {
    scriptSystem = &host;
    Y3DLoader::setScriptSystem(&host);
}

// True when missing, nil or boolean true.
bool flagUnlessOtherwise(const ScriptValue& value) {
    // Lets optional flags default to true: leaving the argument out counts as true, an explicit
    // false as false.
    return value.type == ScriptTypeNone || boolArgument(value);
}

Entity* findEntity(const ScriptValue& id, u32 classBits) {
    Entity* const entity = entityArgument(id);
    // All requested bits must be set, not just one of them. A non-null result may therefore be
    // downcast to the class the bits stand for.
    return entity != nullptr && (entity->getClassBits() & classBits) == classBits ? entity : nullptr;
}

// The viewport an optional argument names: 0 unless it is a number, which is truncated
// toward zero; NumViewports (no viewport) outside 0..7.
u32 viewportArgument(const ScriptValue& value) {
    if (value.type != ScriptTypeInteger && value.type != ScriptTypeFloat) return 0;
    const f64 index = std::trunc(value.number);
    // Truncation comes first, so 7.9 names viewport 7 and -0.5 names viewport 0. 8.0 and -1.0 are
    // out of range, and NaN fails both comparisons, so it also ends as no viewport.
    return index >= 0.0 && index < ViewportRenderer::NumViewports
               ? static_cast<u32>(index)
               : ViewportRenderer::NumViewports;
}

// May be null; the viewport functions test it before use.
ViewportRenderer* renderer() {
    return EngineManager::getInstance().getViewportRenderer();
}

// Loads at once and returns the id of the scene's root, or 0 if the name is no string or loading
// gave no root. The three optional flags count as true when left out.
void loadY3DFile(void*, ScriptCallFrame* frame) {
    const char* const fileName = stringArgument(frame->args[0]);
    TransformGroup* const root =
        fileName != nullptr ? loadY3DScene(fileName, flagUnlessOtherwise(frame->args[1]),
                                           flagUnlessOtherwise(frame->args[2]),
                                           flagUnlessOtherwise(frame->args[3]))
                            : nullptr;
    frame->results[0].setNumber(root != nullptr ? root->getId() : 0);
}

void streamY3DFile(void*, ScriptCallFrame* frame) {
    const char* const fileName = stringArgument(frame->args[0]);
    // Checked before the callback is built, so a call that cannot proceed takes no references out
    // of its arguments.
    if (fileName == nullptr || scriptSystem == nullptr) return;
    // Created on the heap because loading ends after this call has returned. The two script
    // references move into it, and the callback itself is handed to the streaming manager; nothing
    // here deletes it.
    auto* const callback = new ScriptingStreamingCallback(
        *scriptSystem, stringArgument(frame->args[1]), frame->args[2].takeReference(),
        frame->args[3].takeReference());
    // The flags have different defaults: arguments 4 and 5 are plain booleans, while argument 6
    // counts as true when left out.
    EngineManager::getInstance().getStreamingManager()->enqueue(
        fileName, boolArgument(frame->args[4]), boolArgument(frame->args[5]),
        flagUnlessOtherwise(frame->args[6]), callback);
}

// A spline shape's shape and curve; both null when the id names none.
struct SplineShape {
    // Set together or not at all, so a caller that has tested the spline may use the shape without
    // a second test.
    BkShape* shape = nullptr;
    const Spline* spline = nullptr;
};

SplineShape findSplineShape(const ScriptValue& id) {
    auto* const shape = static_cast<BkShape*>(findEntity(id, EntityClassBkShape));
    const Geometry* const geometry = shape != nullptr ? shape->getGeometry() : nullptr;
    // A shape can have another kind of geometry, or none, so the geometry's own class bits are
    // tested before the downcast.
    if (geometry == nullptr || (geometry->getClassBits() & EntityClassSplineGeometry) == 0)
        return {};
    // The curve is borrowed from the geometry, not copied; the result is meant for use within the
    // current call.
    return {shape, &static_cast<const SplineGeometry*>(geometry)->getSpline()};
}

bool isFinite(const Vector3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The point of the shape's local space in the world.
Vector3 toWorld(const SplineShape& found, const Vector3& local) {
    Vector3 world;
    transformPoint(local, world, found.shape->getWorldTransform());
    return world;
}

// Evaluates the curve at the given parameter in the shape's local space, then moves the point into
// the world. If the id names no spline, no results are written.
void getSplinePosition(void*, ScriptCallFrame* frame) {
    const SplineShape found = findSplineShape(frame->args[0]);
    if (found.spline == nullptr) return;
    Vector3 local;
    found.spline->evaluate(floatArgument(frame->args[1]), local);
    setVectorResults(frame, toWorld(found, local));
}

void getSplineOrientation(void*, ScriptCallFrame* frame) {
    const SplineShape found = findSplineShape(frame->args[0]);
    if (found.spline == nullptr) return;
    const Vector3 up = {floatArgument(frame->args[2]), floatArgument(frame->args[3]),
                        floatArgument(frame->args[4])};
    // The world transform is passed in, so the angles need no conversion afterwards, unlike the
    // point in getSplinePosition.
    const Vector3 angles = Spline::getOrientation(*found.spline, floatArgument(frame->args[1]),
                                                  found.shape->getWorldTransform(), up);
    // One non-finite component discards the whole vector, and the script gets zero angles instead
    // of NaN or infinity.
    setVectorResults(frame, isFinite(angles) ? angles : Vector3{0.0f, 0.0f, 0.0f});
}

void getSplineDirection(void*, ScriptCallFrame* frame) {
    const SplineShape found = findSplineShape(frame->args[0]);
    if (found.spline == nullptr) return;
    const Vector3 direction = Spline::getDirection(*found.spline, floatArgument(frame->args[1]),
                                                   found.shape->getWorldTransform());
    // The fallback is the z axis and not a zero vector, so a script still receives a direction of
    // unit length.
    setVectorResults(frame, isFinite(direction) ? direction : Vector3{0.0f, 0.0f, 1.0f});
}

// The length is the curve's own: the shape's world transform is not applied, unlike for positions
// and directions. An id that names no spline gives 0.
void getSplineLength(void*, ScriptCallFrame* frame) {
    const SplineShape found = findSplineShape(frame->args[0]);
    frame->results[0].setFloat(found.spline != nullptr ? found.spline->getLength() : 0.0f);
}

void getSplineNumOfCV(void*, ScriptCallFrame* frame) {
    const SplineShape found = findSplineShape(frame->args[0]);
    frame->results[0].setInt(
        found.spline != nullptr ? static_cast<i32>(found.spline->getPointCount()) : 0);
}

void getSplineCV(void*, ScriptCallFrame* frame) {
    const SplineShape found = findSplineShape(frame->args[0]);
    // A negative index counts as too large.
    const u32 index = static_cast<u32>(intArgument(frame->args[1]));
    // Indices start at 0: with four points, 0 to 3 are valid. For -1 the unsigned value is
    // 4294967295, so this single comparison covers both ends. A refused index writes no results.
    if (found.spline == nullptr || index >= found.spline->getPointCount()) return;
    setVectorResults(frame, toWorld(found, found.spline->getPoint(index)));
}

void setRootNode(void*, ScriptCallFrame* frame) {
    const u32 viewport = viewportArgument(frame->args[1]);
    if (renderer() == nullptr || viewport >= ViewportRenderer::NumViewports) return;
    // An id that names no node of this class gives null, which is passed on, so such a call sets a
    // null root for the viewport. setCamera treats a bad camera id the same way.
    Entity* const node = findEntity(frame->args[0], EntityClassRawTransformGroup);
    renderer()->setRootNode(viewport, static_cast<RawTransformGroup*>(node));
}

void getRootNode(void*, ScriptCallFrame* frame) {
    const u32 viewport = viewportArgument(frame->args[0]);
    const RawTransformGroup* const root =
        renderer() != nullptr ? renderer()->getRootNode(viewport) : nullptr;
    frame->results[0].setNumber(root != nullptr ? root->getId() : 0);
}

void setCamera(void*, ScriptCallFrame* frame) {
    const u32 viewport = viewportArgument(frame->args[1]);
    if (renderer() == nullptr || viewport >= ViewportRenderer::NumViewports) return;
    Entity* const camera = findEntity(frame->args[0], EntityClassCamera);
    renderer()->setCamera(viewport, static_cast<Camera*>(camera));
}

void getCamera(void*, ScriptCallFrame* frame) {
    // The viewport itself can be null, so it is tested before its camera is read. No renderer, no
    // viewport and no camera all end as id 0.
    Viewport* const viewport =
        renderer() != nullptr ? renderer()->getViewport(viewportArgument(frame->args[0])) : nullptr;
    const Camera* const camera = viewport != nullptr ? viewport->camera : nullptr;
    frame->results[0].setNumber(camera != nullptr ? camera->getId() : 0);
}

void setViewport(void*, ScriptCallFrame* frame) {
    if (renderer() == nullptr) return;
    // Takes the index as a plain unsigned number, without the default and range rules of
    // viewportArgument, followed by the four floats of the rectangle.
    renderer()->setViewport(frame->args[0].getUInt(), floatArgument(frame->args[1]),
                            floatArgument(frame->args[2]), floatArgument(frame->args[3]),
                            floatArgument(frame->args[4]));
}

// The window size of the last frame, at least one pixel each way.
Vector3 windowScale() {
    // The lower limit of 1 matters because project divides by these values; a width or height of 0
    // would give infinity or NaN. The third component stays 1 since depth is not scaled.
    return {static_cast<f32>(std::max(renderer()->getWidth(), 1u)),
            static_cast<f32>(std::max(renderer()->getHeight(), 1u)), 1.0f};
}

void project(void*, ScriptCallFrame* frame) {
    if (renderer() == nullptr) return;
    const Vector3 scale = windowScale();
    const Vector3 window = renderer()->project({floatArgument(frame->args[0]),
                                                floatArgument(frame->args[1]),
                                                floatArgument(frame->args[2])});
    // Window pixels become fractions of the window size: with a width of 1920, x = 960 is returned
    // as 0.5. Scripts can thus place things without knowing the resolution. The depth is returned
    // as it is.
    frame->results[0].setFloat(window.x / scale.x);
    frame->results[1].setFloat(window.y / scale.y);
    frame->results[2].setFloat(window.z);
}

void unProject(void*, ScriptCallFrame* frame) {
    if (renderer() == nullptr) return;
    const Vector3 scale = windowScale();
    // Reverses the scaling of project before the call: 0.5 in a window 1920 wide becomes pixel
    // 960. Passing the three results of project back in therefore uses matching units, as long as
    // the window size has not changed.
    const Vector3 world = renderer()->unProject({floatArgument(frame->args[0]) * scale.x,
                                                 floatArgument(frame->args[1]) * scale.y,
                                                 floatArgument(frame->args[2])});
    frame->results[0].setFloat(world.x);
    frame->results[1].setFloat(world.y);
    frame->results[2].setFloat(world.z);
}

constexpr u32 Str = ScriptTypeString;
constexpr u32 Int = ScriptTypeInteger;
constexpr u32 Flt = ScriptTypeFloat;
constexpr u32 Any = ScriptTypeNone;
constexpr u32 Bool = ScriptTypeBoolean;

// Arguments declared Any are the optional ones. For setRootNode and setCamera this is the
// viewport, which becomes 0 when left out; for loadY3DFile it is the three flags, which become
// true.
const Method functions[] = {
    Method("loadY3DFile", loadY3DFile, {Str, Any, Any, Any}, {Int}),
    Method("streamY3DFile", streamY3DFile, {Str, Str, Any, Any, Bool, Bool, Any}),
    Method("getSplinePosition", getSplinePosition, {Int, Flt}, {Flt, Flt, Flt}),
    Method("getSplineOrientation", getSplineOrientation, {Int, Flt, Flt, Flt, Flt},
           {Flt, Flt, Flt}),
    Method("getSplineDirection", getSplineDirection, {Int, Flt}, {Flt, Flt, Flt}),
    Method("getSplineLength", getSplineLength, {Int}, {Flt}),
    Method("getSplineNumOfCV", getSplineNumOfCV, {Int}, {Int}),
    Method("getSplineCV", getSplineCV, {Int, Int}, {Flt, Flt, Flt}),
    Method("setRootNode", setRootNode, {Int, Any}),
    Method("getRootNode", getRootNode, {Any}, {Int}),
    Method("setCamera", setCamera, {Int, Any}),
    Method("getCamera", getCamera, {Any}, {Int}),
    Method("setViewport", setViewport, {Int, Flt, Flt, Flt, Flt}),
    Method("project", project, {Flt, Flt, Flt}, {Flt, Flt, Flt}),
    Method("unProject", unProject, {Flt, Flt, Flt}, {Flt, Flt, Flt}),
};

} // namespace

// The method list is empty as these functions all take entity ids instead of being called on an
// object. rememberHost supplies the script system that streaming needs.
ScriptApiArea getSceneScriptApi() {
    return {functions, {}, rememberHost};
}
