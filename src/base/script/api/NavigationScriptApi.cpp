// The script classes "NavigationPath", made by createNavPath and built on a navigation
// mesh, and "NavigationMesh", the navigation mesh nodes of loaded scenes: paths sampled
// along their length, distances to walls and walkability rays.

#include "base/navigation/DetourNavigationMeshQuery.h"
#include "base/navigation/NavigationMeshScenegraphNode.h"
#include "base/navigation/NavigationPath.h"
#include "base/scene/SceneTypes.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"

namespace {

using Frame = ScriptCallFrame;

// Lets scripts build paths over a navigation mesh and question the mesh directly. createNavPath
// makes the path entity; buildNavPath then finds the mesh's query object by id, asks it for a path
// and turns a successful result into the entity's spline. The getters read that spline, so the
// path has to be built before they give useful values. The mesh methods work on the node's query
// object, and the wall distance is also reported to a script function through the host pointer,
// which rememberHost sets.
LuaScriptSystem* scriptHost = nullptr;

void rememberHost(LuaScriptSystem& host) {
    scriptHost = &host;
}

NavigationPath& pathOf(void* object) {
    // The pointer goes back through Entity*, the type createNavPath handed out. There is no class
    // check, so the caller must pass an object that really is a NavigationPath.
    return *static_cast<NavigationPath*>(static_cast<Entity*>(object));
}

DetourNavigationMeshQuery* queryOf(void* object) {
    // The downcast is unchecked: findQuery tests the class bits before it comes here, while the
    // mesh methods rely on being called on a mesh object. The result can be null, which the
    // callers test.
    return static_cast<NavigationMeshScenegraphNode*>(static_cast<Entity*>(object))->getQuery();
}

// The query object of the navigation mesh node an id names, or null.
DetourNavigationMeshQuery* findQuery(const ScriptValue& id) {
    Entity* const entity = entityArgument(id);
    // The id comes from a script and may name another kind of entity, so the class bits are tested
    // before queryOf casts it.
    if (entity == nullptr || (entity->getClassBits() & EntityClassNavigationMeshScenegraphNode) == 0)
        return nullptr;
    return queryOf(entity);
}

Vector3 vectorArgument(const Frame* frame, u32 first) {
    return {floatArgument(frame->args[first]), floatArgument(frame->args[first + 1]),
            floatArgument(frame->args[first + 2])};
}

// An optional argument of any type: its value when it is a number, else the default.
f32 optionalNumber(const ScriptValue& value, f32 fallback) {
    const bool isNumber = value.type == ScriptTypeInteger || value.type == ScriptTypeFloat;
    // Both number types are read through the number field; a nil, a string or a boolean gives the
    // fallback.
    return isNumber ? static_cast<f32>(value.number) : fallback;
}

void* createNavPath(Frame* frame) {
    const ScriptValue& include = frame->args[1];
    // Including the end point is the default: an omitted argument or a non-boolean counts as true,
    // and just the boolean false turns it off.
    const bool includeEndPoint = include.type != ScriptTypeBoolean || include.boolValue;
    return static_cast<Entity*>(new NavigationPath(stringArgument(frame->args[0]), includeEndPoint));
}

void buildNavPath(void* object, Frame* frame) {
    DetourNavigationMeshQuery* const query = findQuery(frame->args[0]);
    // An id that names no mesh, or a mesh without a query object, leaves the path as it was.
    if (query == nullptr) return;
    // The request starts out with its own defaults. Each optional field is passed to
    // optionalNumber as its own fallback, so an omitted argument leaves that default in place.
    NavPathRequest request;
    // Argument 0 is the mesh id, so the start point is arguments 1 to 3 and the end point 4 to 6.
    request.start = vectorArgument(frame, 1);
    request.end = vectorArgument(frame, 4);
    request.stepSize = optionalNumber(frame->args[7], request.stepSize);
    request.minimumSlope = optionalNumber(frame->args[8], request.minimumSlope);
    request.maximumSlope = optionalNumber(frame->args[9], request.maximumSlope);
    request.slopePenalty = optionalNumber(frame->args[10], request.slopePenalty);
    NavigationMeshPath* const result = query->findPath(request);
    // A failed search leaves the earlier content of the path untouched. The result object exists
    // in both cases and must go back to the query, but only after buildFromMeshPath has read it.
    if (!result->failed) NavigationPath::buildFromMeshPath(*result, pathOf(object));
    query->releasePath(result);
}

void getNavPathLength(void* object, Frame* frame) {
    const LinearSpline* const spline = pathOf(object).getSpline();
    frame->results[0].setFloat(spline != nullptr ? spline->getLength() : 0.0f);
}

void getNavPathPosition(void* object, Frame* frame) {
    // Stays at the origin when there is no spline. A script cannot tell that from a real point at
    // the origin, so it has to ask getNavPathIsValid.
    Vector3 position{0.0f, 0.0f, 0.0f};
    if (const LinearSpline* const spline = pathOf(object).getSpline())
        spline->evaluate(floatArgument(frame->args[0]), position);
    setVectorResults(frame, position);
}

void getNavPathOrientation(void* object, Frame* frame) {
    setVectorResults(frame, NavigationPath::getOrientation(pathOf(object),
                                                           floatArgument(frame->args[0])));
}

void getNavPathDirection(void* object, Frame* frame) {
    setVectorResults(frame, NavigationPath::getDirection(pathOf(object),
                                                         floatArgument(frame->args[0])));
}

u32 waypointCount(const NavigationPath& path) {
    // A count of 0 covers both a missing and an empty spline, which spares the validity and
    // waypoint functions a null test of their own.
    return path.getSpline() != nullptr ? path.getSpline()->getPointCount() : 0;
}

void getNavPathNumOfWaypoints(void* object, Frame* frame) {
    frame->results[0].setInt(static_cast<i32>(waypointCount(pathOf(object))));
}

void getNavPathWaypoint(void* object, Frame* frame) {
    const NavigationPath& path = pathOf(object);
    // A negative index turns into a large unsigned one, -1 into 4294967295, so the single
    // comparison below rejects both ends.
    const auto index = static_cast<u32>(intArgument(frame->args[0]));
    const bool exists = index < waypointCount(path);
    // The spline is dereferenced only if exists is true, and that implies a count above 0 and so a
    // spline that is not null.
    setVectorResults(frame, exists ? path.getSpline()->getPoint(index) : Vector3{0.0f, 0.0f, 0.0f});
}

void getNavPathIsValid(void* object, Frame* frame) {
    frame->results[0].setBool(waypointCount(pathOf(object)) > 0);
}

void getNavPathHasValidSlope(void* object, Frame* frame) {
    frame->results[0].setBool(NavigationPath::hasValidSlope(
        pathOf(object), floatArgument(frame->args[0]), floatArgument(frame->args[1])));
}

void callDistanceListener(const Frame* frame, f32 distance, bool inside, const Vector3& hit,
                          const Vector3& normal) {
    const char* const functionName = stringArgument(frame->args[4]);
    // The listener is optional: without a function name, or before the host is known, the results
    // of the calling function are the sole answer.
    if (functionName == nullptr || functionName[0] == '\0' || scriptHost == nullptr) return;
    const ScriptValue& table = frame->args[5];
    // A frame of its own keeps the caller's results intact. Its layout is distance, inside, hit
    // point in 2 to 4 and normal in 5 to 7, which makes the count of 8 passed below.
    Frame call;
    call.args[0].setFloat(distance);
    call.args[1].setBool(inside);
    for (u32 i = 0; i < 3; ++i) {
        // Reads x, y and z as three adjacent floats, so Vector3 must keep them in that order
        // without gaps.
        call.args[2 + i].setFloat((&hit.x)[i]);
        call.args[5 + i].setFloat((&normal.x)[i]);
    }
    // A table argument that is not a reference is passed on as null.
    scriptHost->callFunction(functionName,
                             table.type == ScriptTypeReference ? table.reference : nullptr, &call,
                             8, 0);
}

void getNavMeshDistanceToWall(void* object, Frame* frame) {
    const f32 radius = floatArgument(frame->args[3]);
    // Both results are set before the query is looked up, so a mesh without a query object answers
    // with the search radius and false, and the listener is not called.
    frame->results[0].setFloat(radius);
    frame->results[1].setBool(false);
    DetourNavigationMeshQuery* const query = queryOf(object);
    if (query == nullptr) return;
    bool inside = false;
    Vector3 hit{0.0f, 0.0f, 0.0f};
    Vector3 normal{0.0f, 0.0f, 0.0f};
    const f32 distance = query->getDistanceToWall(vectorArgument(frame, 0), radius, inside, hit, normal);
    frame->results[0].setFloat(distance);
    frame->results[1].setBool(inside);
    callDistanceListener(frame, distance, inside, hit, normal);
}

void navMeshRaycast(void* object, Frame* frame) {
    // Set first so that a missing query and an unsuccessful raycast both answer false; the second
    // result is then left unwritten.
    frame->results[0].setBool(false);
    DetourNavigationMeshQuery* const query = queryOf(object);
    f32 parameter = 0.0f;
    if (query == nullptr ||
        !query->raycast(vectorArgument(frame, 0), vectorArgument(frame, 3), parameter))
        return;
    frame->results[0].setBool(true);
    frame->results[1].setFloat(parameter);
}

constexpr u32 Any = ScriptTypeNone;
constexpr u32 Int = ScriptTypeInteger;
constexpr u32 Bool = ScriptTypeBoolean;
constexpr u32 Float = ScriptTypeFloat;
constexpr u32 String = ScriptTypeString;
constexpr const char* Path = "NavigationPath";
constexpr const char* Mesh = "NavigationMesh";

// The eleven argument types of buildNavPath are the mesh id, six coordinates and four optional
// numbers declared as Any.
const ScriptApiMethod methods[] = {
    {Path,
     {"buildNavPath",
      buildNavPath,
      {Int, Float, Float, Float, Float, Float, Float, Any, Any, Any, Any},
      {}}},
    {Path, {"getNavPathLength", getNavPathLength, {}, {Float}}},
    {Path, {"getNavPathPosition", getNavPathPosition, {Float}, {Float, Float, Float}}},
    {Path, {"getNavPathOrientation", getNavPathOrientation, {Float}, {Float, Float, Float}}},
    {Path, {"getNavPathDirection", getNavPathDirection, {Float}, {Float, Float, Float}}},
    {Path, {"getNavPathNumOfWaypoints", getNavPathNumOfWaypoints, {}, {Int}}},
    {Path, {"getNavPathWaypoint", getNavPathWaypoint, {Int}, {Float, Float, Float}}},
    {Path, {"getNavPathIsValid", getNavPathIsValid, {}, {Bool}}},
    {Path, {"getNavPathHasValidSlope", getNavPathHasValidSlope, {Float, Float}, {Bool}}},
    {Mesh,
     {"getNavMeshDistanceToWall",
      getNavMeshDistanceToWall,
      {Float, Float, Float, Float, String, Any},
      {Float, Bool}}},
    {Mesh,
     {"navMeshRaycast", navMeshRaycast, {Float, Float, Float, Float, Float, Float}, {Bool, Float}}},
};

// NavigationMesh has methods above but no constructor here; scripts can construct just the path.
const ScriptApiConstructor constructors[] = {{Path, createNavPath}};

} // namespace

ScriptApiArea getNavigationScriptApi() {
    return {{}, methods, rememberHost, constructors};
}
