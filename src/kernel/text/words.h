// The fixed word tables of the user-text tests, each tried in the order
// written. Built at compile time; read-only.
#pragma once

#include <array>
#include <string_view>

namespace tevako::kernel::text {

using std::string_view_literals::operator""sv;

// Words that refer back to the current topic.
inline constexpr std::array kBackRefWords{
    "刚才"sv, "刚刚"sv, "上一"sv, "上面"sv, "之前"sv, "前面"sv, "上次"sv, "继续"sv,
    "接着"sv, "同样"sv, "改回"sv, "撤销"sv, "恢复"sv, "还原"sv, "损坏"sv, "坏了"sv,
    "丢了"sv, "不见了"sv, "那个页面"sv, "这个页面"sv, "同一页"sv, "这项"sv, "那项"sv, "断点"sv};
inline constexpr std::array kConfirmWords{"确认"sv, "同意"sv, "可以"sv, "按这个"sv, "就按"sv, "照这个"sv};
inline constexpr std::array kClearChatPhrases{"清缓存"sv, "清掉缓存"sv, "把缓存清"sv, "缓存清了"sv, "清空缓存"sv,
                                              "清对话"sv, "清空对话"sv, "不要带着上轮"sv, "把上轮清"sv};
// The user wants a plan only, nothing carried out.
inline constexpr std::array kPlanOnlyWords{"只要方案"sv, "先出方案"sv, "先给方案"sv, "先看看"sv,  "先别做"sv,
                                           "先别改"sv,   "不要执行"sv, "不要改文件"sv, "不要写文件"sv};
inline constexpr std::array kTaskWords{
    "帮我"sv, "请帮我"sv, "新建"sv, "创建"sv, "添加"sv, "加上"sv, "新增"sv, "修改"sv, "改成"sv, "换成"sv,
    "替换"sv, "删除"sv, "删掉"sv, "去掉"sv, "生成"sv, "写一个"sv, "做一个"sv, "设计"sv, "开发"sv, "接入"sv,
    ".html"sv, ".htm"sv, ".css"sv, ".js"sv, ".md"sv, "模块"sv, "板块"sv, "栏目"sv, "样式"sv};
inline constexpr std::array kProgressWords{"做到哪"sv, "进度"sv,   "卡在哪"sv,  "进展如何"sv,
                                           "到哪步"sv, "做完了吗"sv, "怎么样了"sv};
inline constexpr std::array kNewTaskVerbs{"帮我"sv,   "请帮我"sv, "新建"sv, "创建"sv, "删除"sv, "删掉"sv,
                                          "修改"sv,   "重做"sv,   "重写"sv, "去后台"sv, "查一下"sv, "查询"sv,
                                          "更新"sv,   "替换"sv,   "生成"sv, "发布"sv};
// Verbs that make a task only together with "把".
inline constexpr std::array kBaVerbs{"改成"sv, "换成"sv, "加上"sv, "去掉"sv, "添加"sv, "调整"sv};
inline constexpr std::array kTargetExts{".html"sv, ".htm"sv, ".md"sv,  ".css"sv, ".js"sv,   ".json"sv, ".txt"sv,
                                        ".png"sv,  ".jpg"sv, ".jpeg"sv, ".gif"sv, ".webp"sv, ".svg"sv,  ".pdf"sv};
// Characters at which a target path ends on its left.
inline constexpr std::u32string_view kStopChars = U"把将在给让对和与及的到从改用放写换去往向被请帮";
// Characters after "页" that make it part of another word (页脚, 页面, …).
inline constexpr std::u32string_view kPageSuffixChars = U"脚面眉码数签首尾";
// Words ending in "页" that name no page.
inline constexpr std::array kPageWords{"网页"sv, "分页"sv, "每页"sv, "本页"sv, "该页"sv, "此页"sv, "这页"sv,
                                       "那页"sv, "各页"sv, "多页"sv, "全页"sv, "整页"sv, "单页"sv, "内页"sv};

// The user asks to stop the current batch of work.
inline constexpr std::array kCancelWorkPhrases{"取消待办"sv, "取消这批"sv, "不要接着做这批"sv,
                                               "停掉待办"sv, "清空待办"sv, "这批别做了"sv};
// The user asks to carry out a proposed scheme.
inline constexpr std::array kExecuteSchemeWords{
    "生成"sv, "写页"sv,     "写页面"sv, "发布"sv, "执行"sv,   "实施"sv,   "落地"sv,   "开始做"sv, "按这个做"sv,
    "做完"sv, "建页"sv,     "对齐链接"sv, "并发布"sv, "改网站"sv, "使用场景"sv, "一批"sv, "多页"sv,
    "按推荐方案"sv, "超时未选"sv, "去掉"sv, "删掉"sv, "换成"sv, "改成"sv, "换肤"sv, "改风格"sv, "改草稿"sv};

// Words that say "go on with it as planned".
inline constexpr std::array kContinueLikeWords{"走完"sv, "一次性写完"sv, "不要拆"sv, "按这个做"sv, "重新拉"sv};
// The user approves a pending scheme.
inline constexpr std::array kApproveSchemeWords{"开始执行"sv, "确认执行"sv, "按这个做"sv, "按方案"sv,
                                                "按此方案"sv, "同意方案"sv, "按推荐方案"sv, "超时未选"sv,
                                                "开始做"sv,   "正式执行"sv, "落地执行"sv, "照这个做"sv};
// The user rejects what was done.
inline constexpr std::array kNegationWords{"不对"sv, "撤销"sv, "改回去"sv, "改回来"sv, "不是这样"sv,
                                           "还原"sv, "恢复原样"sv, "不要这样"sv, "错了"sv};
// The user corrects a wrong way of working.
inline constexpr std::array kCorrectionWords{
    "用错了"sv, "搞错了"sv,       "选错了"sv,       "取错了"sv,    "纠错"sv,       "纠正"sv,
    "正确应该"sv, "正确值"sv,     "正确的是"sv,     "重新按正确"sv, "不是这个工具"sv, "不是这个函数"sv,
    "用错了API"sv, "用错了工具"sv, "用错了函数"sv, "API用错"sv,    "工具用错"sv};
// Whole answers that settle a pending question (compared lower-cased).
inline constexpr std::array kShortAnswerWords{"是"sv,   "是的"sv, "对"sv,   "对的"sv,   "好"sv,   "好的"sv,
                                              "可以"sv, "行"sv,   "没问题"sv, "确认"sv,  "同意"sv, "不用"sv,
                                              "不要"sv, "不需要"sv, "都行"sv, "随便"sv,  "嗯"sv,   "嗯嗯"sv,
                                              "否"sv,   "不是"sv, "不对"sv,   "ok"sv,    "yes"sv,  "no"sv};
// Marks trimmed from both ends of a short answer.
inline constexpr std::u32string_view kAnswerTrim = U"。，、！？!?,. ～~…";

// Words that, right before a phrase, turn it into its opposite ("不要取消").
inline constexpr std::array kNegators{"不要"sv, "别"sv, "不"sv, "勿"sv, "无需"sv, "不用"sv};

}  // namespace tevako::kernel::text
