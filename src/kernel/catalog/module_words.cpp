/*
 * Maps words found in a text to back-office module names, as constant data handed out through one
 * span. Each row views arrays declared above the table: its key words, its module names and, for
 * some rows, its negations. The arrays have static storage, so the views stay valid for the whole
 * run, and a new row needs its arrays declared before it. The Latin key words are written in lower
 * case, so a case-sensitive test needs lower-cased text.
 */
#include "kernel/catalog/module_words.h"

#include <array>

namespace tevako::kernel::catalog {

namespace {


// Each row's lists; the tables of a row sit next to each other.
constexpr std::string_view kQuoteItemKeys[] = {"收费项", "报价项", "收费模板", "quoteitem"};
constexpr std::string_view kQuoteItem[] = {"quoteitem"};
// A text with "报价项" also holds "报价"; blanking the negation takes that key away here, while the
// quote item row, which has no negations, still finds its own key "报价项".
constexpr std::string_view kQuotationKeys[] = {"quote", "quotation", "报价单", "报价"};
constexpr std::string_view kQuotation[] = {"quotation"};
// "报价项" is a quotation item, "报价页" a page about prices: neither names
// the quotation module.
constexpr std::string_view kQuotationNot[] = {"报价项", "报价页"};
constexpr std::string_view kPageKeys[] = {"page", "savepage", "createpage", "发布", "上线"};
constexpr std::string_view kPage[] = {"page"};
// "不要发布首页" keeps no key once the negation is blanked, but "不要发布，先上线" still names the page module
// through "上线".
constexpr std::string_view kPageNot[] = {"不发布", "不要发布", "暂不发布", "不上线"};
constexpr std::string_view kNavKeys[] = {"导航", "菜单", "nav"};
constexpr std::string_view kNav[] = {"nav"};
constexpr std::string_view kSiteKeys[] = {"站点设置", "站点信息", "site", "setsite"};
constexpr std::string_view kSite[] = {"site"};
constexpr std::string_view kKnowledgeKeys[] = {"知识库", "doc", "extract"};
constexpr std::string_view kKnowledge[] = {"knowledge"};
constexpr std::string_view kOrderKeys[] = {"订单", "order", "退款", "refund"};
constexpr std::string_view kOrder[] = {"order"};
constexpr std::string_view kFulfillmentKeys[] = {"发货", "快递", "适配器", "adapter", "履约", "fulfill"};
constexpr std::string_view kFulfillment[] = {"fulfillment"};
constexpr std::string_view kAnalyticsKeys[] = {"统计", "访问量", "访客", "流量", "转化率", "analytics"};
constexpr std::string_view kAnalytics[] = {"analytics"};
constexpr std::string_view kAdTrackingKeys[] = {"广告触达", "广告转化", "attributions", "conversions", "adtracking"};
constexpr std::string_view kAdTracking[] = {"adtracking"};
constexpr std::string_view kUserKeys[] = {"用户管理", "用户列表", "用户账号", "前台用户", "user"};
constexpr std::string_view kUser[] = {"user"};
constexpr std::string_view kAdminKeys[] = {"管理员", "admin"};
constexpr std::string_view kAdmin[] = {"admin"};
constexpr std::string_view kRoleKeys[] = {"角色", "role"};
constexpr std::string_view kRole[] = {"role"};
constexpr std::string_view kPermKeys[] = {"权限", "perm"};
constexpr std::string_view kPerm[] = {"perm"};
constexpr std::string_view kMaterialKeys[] = {"物料", "upload", "上传"};
constexpr std::string_view kMaterial[] = {"material"};

// Rows are tested in the order they stand here, so moving one can change the outcome; {} means
// that nothing is blanked out for that row.
constexpr auto kRows = std::to_array<ModuleWords>({
    {kQuoteItemKeys, kQuoteItem, {}},
    {kQuotationKeys, kQuotation, kQuotationNot},
    {kPageKeys, kPage, kPageNot},
    {kNavKeys, kNav, {}},
    {kSiteKeys, kSite, {}},
    {kKnowledgeKeys, kKnowledge, {}},
    {kOrderKeys, kOrder, {}},
    {kFulfillmentKeys, kFulfillment, {}},
    {kAnalyticsKeys, kAnalytics, {}},
    {kAdTrackingKeys, kAdTracking, {}},
    {kUserKeys, kUser, {}},
    {kAdminKeys, kAdmin, {}},
    {kRoleKeys, kRole, {}},
    {kPermKeys, kPerm, {}},
    {kMaterialKeys, kMaterial, {}},
});

}  // namespace

std::span<const ModuleWords> ModuleKeywords() { return kRows; }

}  // namespace tevako::kernel::catalog
