// Writer of OGF model files from a small text description, so that the sample
// models, the tests' fixtures and the fuzz seeds are all made by one code path.
//
// A description (read as every writer's descriptions are, see ChunkWriter.h)
// describes one model; "child {" ... "}" nests a whole model as the next
// sub-chunk of chunk 9. Lines, all optional unless said:
//
//   type static|hierarchy|skeleton|skinned|N   header byte 1 (default static)
//   version N                  header byte 0 (default 4)
//   shader_id N                header u16: a level shader index (default 0)
//   box X0 Y0 Z0 X1 Y1 Z1      header box; default: around the vertices and
//                              the children's boxes (all zero when empty)
//   sphere X Y Z R             header sphere; default: the box's centre and
//                              the farthest vertex or child sphere from it
//   no_header                  leaves chunk 1 out
//   texture "LIST" "SHADER"    chunk 2: texture list and shader name
//
// Vertices (chunk 3) and faces (chunk 4, u32 count then u16 indices):
//   vertex X Y Z NX NY NZ U V                     a static vertex (FVF 0x112)
//   vertex1w BONE X Y Z NX NY NZ U V               a one-weight skinned vertex
//   vertex2w BONE0 BONE1 W X Y Z NX NY NZ U V      a two-weight skinned vertex
//   face A B C                 three indices into the vertices
//   fvf N                      the static vertices' FVF code (default 0x112)
//   vertex_type N              chunk 3's vertex type word instead of the kind's
//   vertex_count N             chunk 3's count instead of the real one
//   index_count N              chunk 4's count instead of the real one
// One model holds one kind of vertex. Skinned vertices get a tangent and a
// binormal perpendicular to their normal.
//
// Children and level visuals:
//   child {  ...  }            a nested model (chunk 9, sub-chunks 0, 1, ...)
//   level_visuals I...         chunk 10: u32 count, then the u32 indices
//   level_visual_count N       chunk 10's count instead of the real one
//
// Bones (chunk 13; a skeleton needs them) and their physics (chunk 16, written
// when any bone has one of the physics lines; the others get the defaults):
//   bone "NAME" "PARENT"       starts a bone; "" is the root's parent
//   obb CX CY CZ HX HY HZ [R00 R01 ... R22]   its box (rotation row by row)
//   physics_version N          record version (default 1: friction present)
//   material "NAME"            game material (default "default")
//   shape KIND [FLAGS]         none|box|sphere|cylinder|N, flags (default 0)
//   shape_box CX CY CZ HX HY HZ [R00 ... R22]
//   shape_sphere CX CY CZ R
//   shape_cylinder CX CY CZ DX DY DZ HEIGHT RADIUS
//   joint KIND [FLAGS]         joint kind and flags (bit 0 breakable)
//   limits L0 L1 F0 F1 (x3)    twelve floats: x, y and z axis, each two limit
//                              values then two factors (default 0 0 1 1)
//   factors SPRING DAMPING     (default 1 1)
//   break FORCE TORQUE         (default 0 0)
//   friction F                 (default 0; written only when the version's
//                              low 16 bits are non-zero)
//   bind RX RY RZ PX PY PZ     bind rotation angles (radians) and position
//   mass M [CX CY CZ]          mass and centre of mass (default 1, origin)
//   bone_count N               chunk 13's count instead of the real one
//   physics_records N          write only the first N chunk-16 records
//
// Other chunks:
//   user "TEXT"                a line of chunk 17's ini text (each ends "\r\n")
//   lod "NAME"                 chunk 23: the level-of-detail model's name
//   motions "A,B"              chunk 19: the motion file names
//   raw ID HEX...              a chunk of raw bytes (after all the others)
//   unchecked                  skips this model's checks below (not its children's)
//
// Checks (one bad line is reported by its number, nothing is written then):
// a face index below the vertex count; a skinned vertex's bones below the
// bone count of the skeleton that holds the mesh; parents that name a bone,
// one root, at most 64 bones; one kind of vertex per model; names and
// strings within the reader's buffers (255 characters, the LOD and motion
// names 519).
//
// The model fuzz seeds (fuzz/seeds/ogf_model/) are descriptions whose first
// line starts "#ogf" (a comment to the parser): a fuzz target writes such an
// input with WriteOgfDescription and takes any other input as model bytes.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/core/zkTypes.h"
#include "visual/OGF_Format.h"

class IWriter;

// The model kinds of the header's type byte: the renderer's type numbers.
enum EOgfModelType : u8 {
    ogfStaticMesh = MT_NORMAL,
    ogfHierarchy = MT_HIERRARHY,
    ogfSkeleton = MT_SKELETON,
    ogfSkinnedMesh = MT_SKINNED_MESH,
};

// The vertex kinds of chunk 3.
enum class EOgfVertexKind {
    none,
    still,      // position, normal, one texture pair (32 bytes)
    oneWeight,  // vertBoned1W (60 bytes)
    twoWeights, // vertBoned2W (64 bytes)
};

struct SOgfVertex
{
    float p[3] = {};
    float n[3] = {0.f, 1.f, 0.f};
    float uv[2] = {};
    u16 bone0 = 0, bone1 = 0; // skinned vertices; bone1 only for two weights
    float w = 0.f;            // weight of bone1
};

struct SOgfBone
{
    int line = 0; // description line that named it
    std::string name, parent;
    float obbRotate[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float obbCentre[3] = {};
    float obbHalf[3] = {};

    bool hasPhysics = false; // any physics line was given
    u32 physicsVersion = 1;
    std::string material = "default";
    u16 shapeKind = 0, shapeFlags = 0;
    float shapeRotate[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float shapeBoxCentre[3] = {}, shapeBoxHalf[3] = {};
    float sphereCentre[3] = {};
    float sphereRadius = 0.f;
    float cylinderCentre[3] = {}, cylinderDirection[3] = {};
    float cylinderHeight = 0.f, cylinderRadius = 0.f;
    u32 jointKind = 0;
    float limits[12] = {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1};
    float springFactor = 1.f, dampingFactor = 1.f;
    u32 jointFlags = 0;
    float breakForce = 0.f, breakTorque = 0.f;
    float friction = 0.f;
    float bindRotation[3] = {};
    float bindPosition[3] = {};
    float mass = 1.f;
    float centerOfMass[3] = {};
};

struct SOgfModel
{
    int line = 0; // description line that opened it (0 for the whole file)
    u8 version = zkOGF_FormatVersion;
    u8 type = ogfStaticMesh;
    u16 shaderId = 0;
    bool header = true;
    std::optional<std::vector<float>> box;    // six floats: min, max
    std::optional<std::vector<float>> sphere; // four floats: centre, radius

    bool hasTextures = false;
    std::string textures, shader;

    EOgfVertexKind vertexKind = EOgfVertexKind::none;
    std::vector<SOgfVertex> vertices;
    std::vector<int> vertexLines; // description line of each vertex
    u32 fvf = OGF_StaticFVF;
    std::optional<u32> vertexType, vertexCount;
    std::vector<u16> indices;
    std::vector<int> faceLines; // description line of each face
    std::optional<u32> indexCount;

    std::vector<SOgfModel> children;
    bool hasLevelVisuals = false;
    std::vector<u32> levelVisuals;
    std::optional<u32> levelVisualCount;

    std::vector<SOgfBone> bones;
    std::optional<u32> boneCount, physicsRecords;

    bool hasUserText = false;
    std::string userText;
    bool hasLod = false;
    std::string lod;
    bool hasMotions = false;
    std::string motions;
    std::vector<std::pair<u32, std::vector<u8>>> rawChunks;
    bool unchecked = false;
};

// Parses and checks a description; false with "line N: ..." in error.
bool ParseOgfDescription(const std::string& text, SOgfModel& out, std::string& error);

// Checks a model made in code as a description's lines are checked; false
// with a message (naming the line when the model came from a description).
bool CheckOgfModel(const SOgfModel& model, std::string& error);

// Writes the model's chunks into w (no checks: a model made in code may be
// malformed on purpose).
void WriteOgfModel(IWriter& w, const SOgfModel& model);

// The bounds the header gets when the model gives none: box min[3], max[3];
// sphere centre[3], radius.
void ComputeOgfBounds(const SOgfModel& model, float box[6], float sphere[4]);

// Parses a description and writes its model into w; false with "line N: ..."
// in error, and nothing written then.
bool WriteOgfDescription(const std::string& text, IWriter& w, std::string& error);

// Parses a description and writes its model to a real path (folders
// created); false with a message, and no file written then.
bool SaveOgfDescription(const std::string& text, const char* path, std::string& error);
